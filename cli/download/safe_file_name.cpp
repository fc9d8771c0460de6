#include "cli/download/safe_file_name.h"

#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"
#include "workflow/web_address.h"

namespace quellbrook::download {
namespace {

// Beyond this the text after the last dot is taken as part of the name rather than a file type.
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr std::string_view kLastResortName = "download";

// Characters that must not reach a file name: path separators, the characters Windows refuses in
// a name (a name made on Linux may still be copied there or sit on a shared folder), and every
// invisible character, which could break a line or reorder what a terminal or a file manager
// shows ("gpj.exe" shown as "exe.jpg") or make two names look the same.
bool IsDropped(char32_t c)
{
    return c == U'/' || c == U'\\' || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' ||
           c == U'*' || IsInvisible(c);
}

// The names Windows keeps for devices, whatever follows them after a dot ("NUL.txt" is NUL too)
// and in any case; the digits include the superscripts that Windows counts as well.
bool IsReservedDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (const char c : stem)
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == device)
            return true;
    }
    if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT")))
        return false;
    const std::string_view digit = std::string_view(upper).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
           digit == "\u00B3";
}

bool IsTrimmed(char32_t c) { return c == U'.' || IsBlank(c); }

// Where the part of valid UTF-8 text between the blanks and dots at its ends begins and ends;
// both 0 when nothing is left.
struct Untrimmed {
    std::size_t begin = 0;
    std::size_t end = 0;
};

Untrimmed UntrimmedPart(std::string_view text)
{
    Untrimmed part;
    bool found = false;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = DecodeFirstCodePoint(text.substr(at)).value_or(Utf8Sequence{0, 1});
        if (!IsTrimmed(sequence.codePoint)) {
            part.begin = found ? part.begin : at;
            part.end = at + sequence.length;
            found = true;
        }
        at += sequence.length;
    }
    return part;
}

std::string_view TrimEnds(std::string_view text)
{
    const Untrimmed part = UntrimmedPart(text);
    return text.substr(part.begin, part.end - part.begin);
}

std::string TrimTrailing(std::string_view text) { return std::string(text.substr(0, UntrimmedPart(text).end)); }

// The name with every dropped character taken out and its ends trimmed; empty when nothing
// usable is left.
std::string Clean(std::string_view name)
{
    const std::string repaired = RepairUtf8(name);
    std::string kept;
    kept.reserve(repaired.size());
    for (std::string_view rest = repaired; !rest.empty();) {
        const Utf8Sequence sequence = DecodeFirstCodePoint(rest).value_or(Utf8Sequence{kReplacementCharacter, 1});
        if (!IsDropped(sequence.codePoint))
            kept.append(rest.substr(0, sequence.length));
        rest.remove_prefix(sequence.length);
    }
    std::string cleaned(TrimEnds(kept));
    if (cleaned == "." || cleaned == "..")
        return {};
    // A mark in front keeps the extension and never makes another reserved name.
    if (IsReservedDeviceName(cleaned))
        cleaned = "_" + cleaned;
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
