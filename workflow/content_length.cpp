#include "workflow/content_length.h"

#include <limits>

#include "workflow/text_trim.h"

namespace quellbrook {
namespace {

constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::size_t kLongestCount = 19;  // digits of kLargest

}  // namespace

std::optional<std::uint64_t> ParseByteCount(std::string_view text)
{
    if (text.empty() || text.size() > kLongestCount)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > kLargest)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ParseContentLength(std::string_view value)
{
    std::optional<std::uint64_t> length;
    while (true) {
        const std::size_t comma = value.find(',');
        const auto count = ParseByteCount(TrimSpacesAndTabs(value.substr(0, comma)));
        if (!count || (length && *count != *length))
            return std::nullopt;
        length = count;
        if (comma == std::string_view::npos)
            return length;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace quellbrook
