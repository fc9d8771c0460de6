#include "workflow/local_link.h"

#include <cstdint>

#include "workflow/platform/ansi_code_page.h"

namespace quellbrook {
namespace {

// The Base64 value of a byte, -1 for a byte the link's text may hold but the decoding skips.
// "=" is read as 0 wherever it stands instead of ending the data, so a padded group in the middle
// still yields its three bytes and the groups after it are decoded too.
int SextetValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    return -1;
}

}  // namespace

std::string DecodeLocalLink(std::string_view link)
{
    const std::string characters = platform::TextToAnsiBytes(link);
    std::string bytes;
    bytes.reserve(characters.size() / 4 * 3);
    std::uint32_t group = 0;
    int sextets = 0;
    for (const char c : characters) {
        const int value = SextetValue(static_cast<unsigned char>(c));
        if (value < 0)
            continue;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++sextets < 4)
            continue;
        bytes.push_back(static_cast<char>(group >> 16 & 0xFF));
        bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
        bytes.push_back(static_cast<char>(group & 0xFF));
        group = 0;
        sextets = 0;
    }
    // An incomplete last group adds nothing; the zeros "=" leaves at the end are no part of the address.
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    return platform::AnsiBytesToText(bytes);
}

}  // namespace quellbrook
