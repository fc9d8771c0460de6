#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "workflow/content_length.h"

namespace quellbrook::download {

// "bytes FIRST-LAST/TOTAL" of a 206 answer; TOTAL may be "*" (unknown).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

using quellbrook::ParseByteCount;

// The header's value when it is well formed (first <= last, last < total when total is known),
// or nothing: a server's malformed range is never guessed at.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The total of the "bytes */TOTAL" a 416 answer carries, or nothing.
std::optional<std::uint64_t> ParseUnsatisfiedRange(std::string_view value);

}  // namespace quellbrook::download
