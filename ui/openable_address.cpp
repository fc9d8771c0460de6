#include "ui/openable_address.h"

#include <array>
#include <cstddef>
#include <optional>

#include "workflow/ascii_text.h"

namespace quellbrook {
namespace {

constexpr std::array<std::string_view, 6> kOpenableSchemes{"http", "https", "ftp", "thunder", "qqdl", "flashget"};

struct Range {
    char32_t first;
    char32_t last;
};

// White_Space, General_Category Cf and Default_Ignorable_Code_Point of Unicode 15.1 beyond ASCII
// and the C1 controls, merged and in order. Unassigned code points of the ignorable blocks count,
// so a format character added later is refused already.
constexpr Range kInvisibleOrBlank[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
    {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The code point of the well-formed UTF-8 sequence at the front of text, and its length; none for
// an overlong form, a surrogate, a value past U+10FFFF or a cut sequence.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

std::optional<Decoded> DecodeFirst(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u)
            return std::nullopt;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::nullopt;
    return Decoded{codePoint, length};
}

// The scheme in front of the first ":", or empty when the text does not start with one.
std::string_view SchemeOf(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(text.front()))
        return {};
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return scheme;
}

bool IsOpenableScheme(std::string_view scheme)
{
    for (std::string_view known : kOpenableSchemes) {
        if (EqualsIgnoringAsciiCase(scheme, known))
            return true;
    }
    return false;
}

}  // namespace

bool IsRefusedInAddress(char32_t c)
{
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (c < 0x7F)
        return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
    if (c >= 0xD800 && c <= 0xDFFF)
        return true;
    for (const Range& range : kInvisibleOrBlank) {
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
}

bool IsOpenableUtf8Address(std::string_view text)
{
    for (std::string_view rest = text; !rest.empty();) {
        const std::optional<Decoded> decoded = DecodeFirst(rest);
        if (!decoded || IsRefusedInAddress(decoded->codePoint))
            return false;
        rest.remove_prefix(decoded->length);
    }
    const std::string_view scheme = SchemeOf(text);
    if (!IsOpenableScheme(scheme))
        return false;
    const std::string_view afterColon = text.substr(scheme.size() + 1);
    return afterColon.starts_with("//") && afterColon.size() > 2;
}

}  // namespace quellbrook
