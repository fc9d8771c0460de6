#pragma once

// The Content-Range parser over any header value: what it accepts is a range it can stand
// behind (first <= last < total, every number within 63 bits) and reads back the same when
// written out again; a 416's total likewise.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cli/download/content_range.h"
#include "fuzz/targets/check.h"

namespace quellbrook::fuzz {

inline void FuzzContentRange(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    if (const auto range = download::ParseContentRange(value)) {
        QUELLBROOK_FUZZ_CHECK(range->first <= range->last && range->last <= kLargest);
        std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/";
        if (range->total) {
            QUELLBROOK_FUZZ_CHECK(range->last < *range->total && *range->total <= kLargest);
            written += std::to_string(*range->total);
        } else {
            written += "*";
        }
        const auto again = download::ParseContentRange(written);
        QUELLBROOK_FUZZ_CHECK(again && again->first == range->first && again->last == range->last &&
                              again->total == range->total);
    }
    if (const auto total = download::ParseUnsatisfiedRange(value)) {
        QUELLBROOK_FUZZ_CHECK(*total <= kLargest);
        QUELLBROOK_FUZZ_CHECK(download::ParseUnsatisfiedRange("bytes */" + std::to_string(*total)) == total);
    }
    if (const auto count = download::ParseByteCount(value)) {
        QUELLBROOK_FUZZ_CHECK(*count <= kLargest);
        QUELLBROOK_FUZZ_CHECK(value.size() <= 19 && value.find_first_not_of("0123456789") == std::string_view::npos);
    }
}

}  // namespace quellbrook::fuzz
