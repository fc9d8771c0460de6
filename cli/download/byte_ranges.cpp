#include "cli/download/byte_ranges.h"

#include <algorithm>

#include "cli/download/content_range.h"

namespace quellbrook::download {
namespace {

// A span list far longer than any run makes is not ours.
constexpr std::size_t kMaxSpans = 256;

}  // namespace

ByteRanges ByteRanges::Leading(std::uint64_t end)
{
    ByteRanges ranges;
    ranges.Add(0, end);
    return ranges;
}

void ByteRanges::Add(std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return;
    // Every span that overlaps or touches [begin, end) melts into it.
    auto first = std::lower_bound(spans_.begin(), spans_.end(), begin,
                                  [](const Span& span, std::uint64_t offset) { return span.second < offset; });
    auto last = first;
    while (last != spans_.end() && last->first <= end) {
        begin = std::min(begin, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    first = spans_.erase(first, last);
    spans_.insert(first, Span{begin, end});
}

bool ByteRanges::Covers(std::uint64_t begin, std::uint64_t end) const
{
    if (begin >= end)
        return true;
    return std::any_of(spans_.begin(), spans_.end(),
                       [&](const Span& span) { return span.first <= begin && end <= span.second; });
}

std::uint64_t ByteRanges::Count() const
{
    std::uint64_t count = 0;
    for (const Span& span : spans_)
        count += span.second - span.first;
    return count;
}

std::vector<ByteRanges::Span> ByteRanges::MissingBelow(std::uint64_t length) const
{
    std::vector<Span> missing;
    std::uint64_t next = 0;
    for (const Span& span : spans_) {
        if (span.first >= length)
            break;
        if (span.first > next)
            missing.emplace_back(next, span.first);
        next = std::max(next, span.second);
    }
    if (next < length)
        missing.emplace_back(next, length);
    return missing;
}

std::string ByteRanges::Text() const
{
    if (spans_.empty())
        return "none";
    std::string text;
    for (const Span& span : spans_) {
        if (!text.empty())
            text += ',';
        text += std::to_string(span.first) + "-" + std::to_string(span.second - 1);
    }
    return text;
}

std::optional<ByteRanges> ByteRanges::Parse(std::string_view text, std::uint64_t limit)
{
    ByteRanges ranges;
    if (text == "none")
        return ranges;
    std::uint64_t floor = 0;  // the next span must start past this, so spans never touch
    bool first = true;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        const std::string_view low = item.substr(0, dash);
        const std::string_view high = item.substr(dash + 1);
        const auto begin = ParseByteCount(low);
        const auto last = ParseByteCount(high);
        if (!begin || !last || low != std::to_string(*begin) || high != std::to_string(*last) || *begin > *last ||
            *last >= limit || (!first && *begin <= floor) || ranges.spans_.size() == kMaxSpans)
            return std::nullopt;
        ranges.spans_.emplace_back(*begin, *last + 1);
        floor = *last + 1;
        first = false;
        if (comma == std::string_view::npos)
            return ranges;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace quellbrook::download
