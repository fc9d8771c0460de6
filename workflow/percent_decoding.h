#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// What a "+" means where the text came from: a space in a form body or a query, itself in a path.
enum class PlusSign { Itself, Space };

namespace percent_decoding_detail {

constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace percent_decoding_detail

// Undoes "%XX" escapes (either case of hex digit); a broken or cut-off escape stays as it came.
// Header-only, so the stand-in host can read forms without linking the HTTP clients.
inline std::string PercentDecode(std::string_view text, PlusSign plus)
{
    using percent_decoding_detail::HexValue;
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (text[i] == '+' && plus == PlusSign::Space) {
            decoded += ' ';
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace quellbrook
