#pragma once

// The length fields' parsers over any header value: what Content-Range accepts is a range it can
// stand behind (first <= last < total, every number within 63 bits) and reads back the same when
// written out again; a 416's total likewise; a Content-Length is one count within 63 bits that
// every member of its list spells.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cli/download/content_range.h"
#include "fuzz/targets/check.h"
#include "workflow/content_length.h"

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
    if (const auto length = ParseContentLength(value)) {
        QUELLBROOK_FUZZ_CHECK(*length <= kLargest);
        QUELLBROOK_FUZZ_CHECK(ParseContentLength(std::to_string(*length)) == length);
        std::string_view rest = value;
        for (std::size_t comma = 0; comma != std::string_view::npos; rest.remove_prefix(comma + 1)) {
            comma = rest.find(',');
            const std::string_view member = rest.substr(0, comma);
            const std::size_t digits = member.find_first_of("0123456789");
            QUELLBROOK_FUZZ_CHECK(digits != std::string_view::npos);
            QUELLBROOK_FUZZ_CHECK(
                ParseByteCount(member.substr(digits, member.find_last_of("0123456789") + 1 - digits)) == length);
            if (comma == std::string_view::npos)
                break;
        }
    }
}

}  // namespace quellbrook::fuzz
