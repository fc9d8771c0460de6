#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quellbrook {

// A plain decimal number that fits in 63 bits (so it fits curl_off_t and off_t), or nothing.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

// The length one Content-Length field announces: one byte count, or a list of equal ones ("5, 5",
// as a proxy may join repeated fields). Nothing when the value is empty, not a number, a list of
// different numbers, or 2^63 or more, which libcurl would read as "unknown" and then take a cut
// body for the whole one.
std::optional<std::uint64_t> ParseContentLength(std::string_view value);

}  // namespace quellbrook
