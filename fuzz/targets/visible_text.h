#pragma once

// The terminal escaper over any bytes: its output holds no byte a terminal acts on and no
// invisible character, and reads back as exactly the bytes that came in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/visible_text.h"
#include "fuzz/targets/check.h"
#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"

namespace quellbrook::fuzz {

// The value of `digits` hex digits at the front of text, or none.
inline std::optional<unsigned> HexAt(std::string_view text, std::size_t digits)
{
    if (text.size() < digits)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text.substr(0, digits)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// Undoes the escapes: "\\" a backslash, "\xNN" a byte, "\uNNNN" and "\UNNNNNNNN" a code point;
// none when a backslash starts anything else.
inline std::optional<std::string> ReadBack(std::string_view shown)
{
    std::string bytes;
    while (!shown.empty()) {
        if (shown.front() != '\\') {
            bytes += shown.front();
            shown.remove_prefix(1);
            continue;
        }
        const std::string_view rest = shown.substr(1);
        std::optional<unsigned> value;
        std::size_t taken = 0;
        if (rest.starts_with('\\')) {
            bytes += '\\';
            taken = 1;
        } else if (rest.starts_with('x') && (value = HexAt(rest.substr(1), 2))) {
            bytes += static_cast<char>(*value);
            taken = 3;
        } else if (rest.starts_with('u') && (value = HexAt(rest.substr(1), 4))) {
            AppendUtf8(bytes, *value);
            taken = 5;
        } else if (rest.starts_with('U') && (value = HexAt(rest.substr(1), 8))) {
            AppendUtf8(bytes, *value);
            taken = 9;
        } else {
            return std::nullopt;
        }
        shown.remove_prefix(1 + taken);
    }
    return bytes;
}

inline void FuzzVisibleText(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string shown = cli::VisibleText(text);

    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(shown));
    for (std::string_view rest = shown; !rest.empty();) {
        const Utf8Sequence sequence = DecodeFirstCodePoint(rest).value();
        QUELLBROOK_FUZZ_CHECK(!IsInvisible(sequence.codePoint));  // so no C0, DEL or C1 either
        rest.remove_prefix(sequence.length);
    }
    QUELLBROOK_FUZZ_CHECK(ReadBack(shown) == std::string(text));
    if (IsValidUtf8(text) && text.find('\\') == std::string_view::npos) {
        bool anyInvisible = false;
        for (std::string_view rest = text; !rest.empty();) {
            const Utf8Sequence sequence = DecodeFirstCodePoint(rest).value();
            anyInvisible = anyInvisible || IsInvisible(sequence.codePoint);
            rest.remove_prefix(sequence.length);
        }
        QUELLBROOK_FUZZ_CHECK(anyInvisible == (shown != text));
    }
}

}  // namespace quellbrook::fuzz
