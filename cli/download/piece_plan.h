#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/download/byte_ranges.h"

namespace quellbrook::download {

// The bytes of one file still to fetch, cut into pieces that connections take one at a time.
// Not thread-safe: the download calls it under its own lock.
class PiecePlan {
public:
    struct Piece {
        std::uint64_t next = 0;  // where its owner's next byte goes
        std::uint64_t end = 0;   // one past its last byte; moved down when the piece is split
        bool taken = false;
    };

    // The missing spans of a file of that length, each one piece. A piece is split only while
    // both halves keep at least smallestSplit bytes.
    PiecePlan(std::uint64_t length, const ByteRanges& done, std::uint64_t smallestSplit);

    // A piece for a connection that has none: the first one nobody holds, else the second half of
    // the taken piece with the most bytes left (so the last seconds do not run on one
    // connection), else nothing.
    std::optional<std::size_t> Take();
    // Takes this one piece (the one the first request of a resume asked for).
    void TakeExactly(std::size_t index) { pieces_[index].taken = true; }
    // The owner gives its piece up, done or not; what is left of it goes to the next taker.
    void Release(std::size_t index) { pieces_[index].taken = false; }
    // Lets the piece run on into the pieces nobody holds right after it, for a connection whose
    // answer goes on past the piece's end anyway; true when it grew.
    bool Extend(std::size_t index);
    // How many of these bytes the owner may write now, at piece(index).next; counted as written.
    std::uint64_t Reserve(std::size_t index, std::uint64_t wanted);

    const Piece& piece(std::size_t index) const { return pieces_[index]; }
    std::size_t size() const { return pieces_.size(); }
    // The piece that begins at this offset, when one does.
    std::optional<std::size_t> Starting(std::uint64_t offset) const;
    std::size_t Taken() const;
    // The bytes no owner has written yet.
    std::uint64_t Remaining() const;

private:
    std::vector<Piece> pieces_;
    std::uint64_t smallestSplit_;
};

}  // namespace quellbrook::download
