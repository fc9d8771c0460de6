#pragma once

// The download's file name over any server name and address: whatever comes in, the name is one
// harmless path component within the limit, and numbering it keeps it so. Input: one byte for
// the limit, one for the name's length, the name, then the address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/download/safe_file_name.h"
#include "fuzz/targets/check.h"
#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"

namespace quellbrook::fuzz {

// The smallest limit the downloads use is well above this; below it "download" and a number
// would not fit.
constexpr std::size_t kSmallestLimit = 24;

inline void CheckSafeName(const std::string& name, std::size_t maxBytes)
{
    QUELLBROOK_FUZZ_CHECK(!name.empty() && name.size() <= maxBytes);
    QUELLBROOK_FUZZ_CHECK(name != "." && name != "..");
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(name));
    char32_t first = 0, last = 0;
    for (std::string_view rest = name; !rest.empty();) {
        const Utf8Sequence sequence = DecodeFirstCodePoint(rest).value();
        const char32_t c = sequence.codePoint;
        QUELLBROOK_FUZZ_CHECK(c != U'/' && c != U'\\' && !IsInvisible(c));
        first = rest.size() == name.size() ? c : first;
        last = c;
        rest.remove_prefix(sequence.length);
    }
    QUELLBROOK_FUZZ_CHECK(first != U'.' && !IsBlank(first));
    QUELLBROOK_FUZZ_CHECK(last != U'.' && !IsBlank(last));
}

inline void FuzzSafeFileName(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::size_t maxBytes = kSmallestLimit + data[0] % (download::kMaxFileNameBytes - kSmallestLimit + 1);
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t nameLength = std::min<std::size_t>(data[1], input.size());
    const std::string_view serverName = input.substr(0, nameLength);
    const std::string_view address = input.substr(nameLength);

    const std::string name = download::SafeFileName(serverName, address, maxBytes);
    CheckSafeName(name, maxBytes);
    // Cleaning is done once and for all.
    QUELLBROOK_FUZZ_CHECK(download::SafeFileName(name, "", maxBytes) == name);
    QUELLBROOK_FUZZ_CHECK(download::FitFileName(name, maxBytes) == name);
    for (const unsigned number : {1u, 12u, 4294967295u}) {
        const std::string numbered = download::NumberedFileName(name, number, maxBytes);
        CheckSafeName(numbered, maxBytes);
        // It may equal the name, one that already ends in that number and was cut to the limit:
        // the directory then finds it taken and tries the next number.
        QUELLBROOK_FUZZ_CHECK(numbered.find(" (" + std::to_string(number) + ")") != std::string::npos);
    }
}

}  // namespace quellbrook::fuzz
