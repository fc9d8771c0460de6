#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quellbrook {

// Strict UTF-8, the one reader of it in the program: a well-formed sequence is the shortest form
// of a Unicode scalar value, so overlong forms, surrogates (paired or lone), values past U+10FFFF,
// stray continuation bytes and cut sequences are all malformed.

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// A code point and how many bytes its sequence took (1 to 4).
struct Utf8Sequence {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed sequence at the front of text; none when text is empty or its first byte does
// not begin one, in which case a reader moves on by that one byte.
std::optional<Utf8Sequence> DecodeFirstCodePoint(std::string_view text);

bool IsValidUtf8(std::string_view bytes);

// The bytes as valid UTF-8: every byte that is not part of a well-formed sequence becomes one
// U+FFFD; valid text comes back unchanged.
std::string RepairUtf8(std::string_view bytes);

// UTF-16's surrogates, which are no characters of their own: a high one (U+D800 to U+DBFF)
// followed by a low one (U+DC00 to U+DFFF) is one code point past the first plane.
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point of the pair, or none when high and low are not a high and a low surrogate.
constexpr std::optional<char32_t> JoinSurrogates(char32_t high, char32_t low)
{
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends the UTF-8 form of c; a surrogate or a value past U+10FFFF appends U+FFFD instead, so the
// result stays valid.
void AppendUtf8(std::string& out, char32_t c);

// The longest prefix of valid UTF-8 text that fits in maxBytes without cutting a character.
std::string_view CutAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

// Characters as this reader sees them: each well-formed sequence is one, and so is each byte that
// is not part of one (as RepairUtf8 would count its U+FFFD).

// The byte offset just past the first `count` characters of text, or its size when it has fewer.
std::size_t OffsetAfterCharacters(std::string_view text, std::size_t count);

// The byte offset where the last character of text begins; 0 when text is empty.
std::size_t OffsetOfLastCharacter(std::string_view text);

// The columns a terminal gives text: two for each wide character of the East Asian scripts (from
// U+3000 up to the private-use area, and everything past the first plane), one for every other.
std::size_t TerminalColumns(std::string_view text);

// The longest start of text that takes at most `columns` columns, cut between characters.
std::string_view CutToColumns(std::string_view text, std::size_t columns);

}  // namespace quellbrook
