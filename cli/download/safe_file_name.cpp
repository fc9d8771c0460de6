#include "cli/download/safe_file_name.h"

#include <algorithm>

#include "cli/download/utf8_text.h"
#include "workflow/percent_decoding.h"

namespace quellbrook::download {
namespace {

// Beyond this the text after the last dot is taken as part of the name rather than a file type.
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr std::string_view kLastResortName = "download";

// Characters that must not reach a file name: path separators, NUL and every control character,
// and the invisible ones that break a line or reorder what a terminal or a file manager shows
// ("gpj.exe" shown as "exe.jpg").
bool IsDropped(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return true;
    if (c == U'/' || c == U'\\')
        return true;
    if (c == 0x2028 || c == 0x2029)
        return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F)
        return true;
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsBlank(char32_t c)
{
    return c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool IsTrimmed(char32_t c) { return c == U'.' || IsBlank(c); }

std::u32string TrimEnds(std::u32string text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), IsTrimmed);
    text.erase(text.begin(), first);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsTrimmed);
    text.erase(last.base(), text.end());
    return text;
}

std::string TrimTrailing(std::string_view text)
{
    std::u32string characters = DecodeUtf8(text);
    while (!characters.empty() && IsTrimmed(characters.back()))
        characters.pop_back();
    return EncodeUtf8(characters);
}

// The name with every dropped character taken out and its ends trimmed; empty when nothing
// usable is left.
std::string Clean(std::string_view name)
{
    std::u32string kept;
    for (char32_t c : DecodeUtf8(name)) {
        if (!IsDropped(c))
            kept += c;
    }
    std::string cleaned = EncodeUtf8(TrimEnds(std::move(kept)));
    if (cleaned == "." || cleaned == "..")
        return {};
    return cleaned;
}

// Where the extension starts (at its dot), or npos when the name has none worth keeping.
std::size_t ExtensionStart(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes)
        return std::string_view::npos;
    return dot;
}

// The last segment of the address's path, percent-decoded; empty when the address has no path.
std::string LastPathSegment(std::string_view address)
{
    address = address.substr(0, address.find_first_of("?#"));
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t pathStart = address.find('/', scheme + 3);
    if (pathStart == std::string_view::npos)
        return {};
    const std::string_view path = address.substr(pathStart);
    return PercentDecode(path.substr(path.rfind('/') + 1), PlusSign::Itself);
}

}  // namespace

std::string FitFileName(std::string_view safeName, std::size_t maxBytes)
{
    if (safeName.size() <= maxBytes)
        return std::string(safeName);
    const std::size_t dot = ExtensionStart(safeName);
    // The stem keeps at least one character of any width beside the extension.
    if (dot == std::string_view::npos || safeName.size() - dot + 4 > maxBytes)
        return TrimTrailing(CutAtCharacterBoundary(safeName, maxBytes));
    const std::string_view extension = safeName.substr(dot);
    const std::string stem = TrimTrailing(CutAtCharacterBoundary(safeName.substr(0, dot), maxBytes - extension.size()));
    return stem + std::string(extension);
}

std::string NumberedFileName(std::string_view safeName, unsigned number, std::size_t maxBytes)
{
    const std::string suffix = " (" + std::to_string(number) + ")";
    std::size_t dot = ExtensionStart(safeName);
    if (dot != std::string_view::npos && safeName.size() - dot + suffix.size() + 4 > maxBytes)
        dot = std::string_view::npos;
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : safeName.substr(dot);
    const std::string_view stem = safeName.substr(0, safeName.size() - extension.size());
    const std::size_t room =
        maxBytes > suffix.size() + extension.size() ? maxBytes - suffix.size() - extension.size() : 0;
    return TrimTrailing(CutAtCharacterBoundary(stem, room)) + suffix + std::string(extension);
}

std::string SafeFileName(std::string_view serverName, std::string_view address, std::size_t maxBytes)
{
    std::string name = Clean(serverName);
    if (name.empty())
        name = Clean(LastPathSegment(address));
    if (name.empty())
        name = kLastResortName;
    return FitFileName(name, maxBytes);
}

}  // namespace quellbrook::download
