#include "cli/download/content_range.h"

#include "workflow/ascii_text.h"
#include "workflow/text_trim.h"

namespace quellbrook::download {
namespace {

// The value after the "bytes" unit and its blanks, or nothing when the unit is another.
std::optional<std::string_view> AfterBytesUnit(std::string_view value)
{
    value = TrimSpacesAndTabs(value);
    if (!StartsWithIgnoringAsciiCase(value, "bytes"))
        return std::nullopt;
    value.remove_prefix(5);
    const std::string_view rest = TrimSpacesAndTabs(value);
    if (rest.size() == value.size())  // "bytes" must be followed by a blank
        return std::nullopt;
    return rest;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value)
{
    const auto byteRange = AfterBytesUnit(value);
    if (!byteRange)
        return std::nullopt;
    const std::size_t dash = byteRange->find('-');
    const std::size_t slash = byteRange->find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = ParseByteCount(byteRange->substr(0, dash));
    const auto last = ParseByteCount(byteRange->substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = byteRange->substr(slash + 1);
    if (total == "*")
        return range;
    range.total = ParseByteCount(total);
    if (!range.total || *last >= *range.total)
        return std::nullopt;
    return range;
}

std::optional<std::uint64_t> ParseUnsatisfiedRange(std::string_view value)
{
    const auto byteRange = AfterBytesUnit(value);
    if (!byteRange || !byteRange->starts_with("*/"))
        return std::nullopt;
    return ParseByteCount(byteRange->substr(2));
}

}  // namespace quellbrook::download
