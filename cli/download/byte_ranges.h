#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellbrook::download {

// A set of byte offsets of one file, kept as sorted, disjoint, non-touching half-open spans
// [begin, end): which parts of a file are on disk.
class ByteRanges {
public:
    using Span = std::pair<std::uint64_t, std::uint64_t>;

    ByteRanges() = default;
    // Every offset of [0, end).
    static ByteRanges Leading(std::uint64_t end);

    // Adds [begin, end); an empty span changes nothing.
    void Add(std::uint64_t begin, std::uint64_t end);
    bool Covers(std::uint64_t begin, std::uint64_t end) const;
    std::uint64_t Count() const;
    // The spans of [0, length) not in the set, in order.
    std::vector<Span> MissingBelow(std::uint64_t length) const;
    const std::vector<Span>& spans() const { return spans_; }
    bool empty() const { return spans_.empty(); }

    // "FIRST-LAST,FIRST-LAST" with inclusive offsets as HTTP writes them; "none" for the empty set.
    std::string Text() const;
    // What Text writes, and only that: ascending, disjoint, non-touching spans in one spelling
    // each, every one ending at or below limit. Nothing for anything else.
    static std::optional<ByteRanges> Parse(std::string_view text, std::uint64_t limit);

    bool operator==(const ByteRanges&) const = default;

private:
    std::vector<Span> spans_;
};

}  // namespace quellbrook::download
