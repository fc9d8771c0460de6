#pragma once

#include <string_view>

namespace quellbrook {

// Drops every character of code U+0020 or below (spaces, tabs, line breaks, other controls) from
// both ends; what lies inside is untouched.
constexpr std::string_view TrimControlCharacters(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

// Drops spaces and tabs from both ends, as HTTP header values and cookie attributes are padded.
constexpr std::string_view TrimSpacesAndTabs(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Drops the CR and LF that end a header line as libcurl hands it over.
constexpr std::string_view TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

}  // namespace quellbrook
