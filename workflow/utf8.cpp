#include "workflow/utf8.h"

namespace quellbrook {
namespace {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character at the front of non-empty text: its sequence's, or one byte.
std::size_t FirstCharacterLength(std::string_view text)
{
    const std::optional<Utf8Sequence> sequence = DecodeFirstCodePoint(text);
    return sequence ? sequence->length : 1;
}

std::size_t ColumnsOfFirstCharacter(std::string_view text)
{
    const std::optional<Utf8Sequence> sequence = DecodeFirstCodePoint(text);
    if (!sequence)
        return 1;
    const char32_t c = sequence->codePoint;
    return (c >= 0x3000 && c < 0xE000) || c >= 0x10000 ? 2 : 1;
}

}  // namespace

std::optional<Utf8Sequence> DecodeFirstCodePoint(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return Utf8Sequence{lead, 1};
    // The lead byte fixes the length and narrows the second byte's range, which is what keeps out
    // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return std::nullopt;
    }
    if (text.size() < length || p[1] < low || p[1] > high)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(p[i]))
            return std::nullopt;
        value = value << 6 | (p[i] & 0x3Fu);
    }
    return Utf8Sequence{value, length};
}

bool IsValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::optional<Utf8Sequence> sequence = DecodeFirstCodePoint(bytes.substr(i));
        if (!sequence)
            return false;
        i += sequence->length;
    }
    return true;
}

// Copies valid runs whole, so clean text costs one append.
std::string RepairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, runStart = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        if (const std::optional<Utf8Sequence> sequence = DecodeFirstCodePoint(bytes.substr(i))) {
            i += sequence->length;
            continue;
        }
        out.append(bytes.substr(runStart, i - runStart));
        AppendUtf8(out, kReplacementCharacter);
        runStart = ++i;
    }
    out.append(bytes.substr(runStart));
    return out;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || IsSurrogate(c))
        c = kReplacementCharacter;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view CutAtCharacterBoundary(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

std::size_t OffsetAfterCharacters(std::string_view text, std::size_t count)
{
    std::size_t offset = 0;
    for (std::size_t seen = 0; offset < text.size() && seen < count; ++seen)
        offset += FirstCharacterLength(text.substr(offset));
    return offset;
}

// From the front: only there do the bytes say where a character begins (a stray continuation
// byte at the end is a character of its own, not the tail of the one before).
std::size_t OffsetOfLastCharacter(std::string_view text)
{
    std::size_t last = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += FirstCharacterLength(text.substr(offset)))
        last = offset;
    return last;
}

std::size_t TerminalColumns(std::string_view text)
{
    std::size_t used = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += FirstCharacterLength(text.substr(offset)))
        used += ColumnsOfFirstCharacter(text.substr(offset));
    return used;
}

std::string_view CutToColumns(std::string_view text, std::size_t columns)
{
    std::size_t used = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += FirstCharacterLength(text.substr(offset))) {
        used += ColumnsOfFirstCharacter(text.substr(offset));
        if (used > columns)
            return text.substr(0, offset);
    }
    return text;
}

}  // namespace quellbrook
