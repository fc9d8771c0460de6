/*
 * Divides a file's missing bytes into pieces that connections fetch. Each piece is the span [next,
 * end), and next moves up as bytes are reserved. Take hands out an untaken piece first; failing
 * that, it halves the taken piece with the most bytes left. Extend lets an owner absorb the
 * untaken pieces that follow it.
 */
#include "cli/download/piece_plan.h"

#include <algorithm>

namespace quellbrook::download {

PiecePlan::PiecePlan(std::uint64_t length, const ByteRanges& done, std::uint64_t smallestSplit)
    : smallestSplit_(std::max<std::uint64_t>(smallestSplit, 1))
{
    for (const auto& [begin, end] : done.MissingBelow(length))
        pieces_.push_back(Piece{begin, end, false});
}

std::optional<std::size_t> PiecePlan::Take()
{
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        // Pieces emptied by Extend (next equal to end) are skipped.
        if (!pieces_[index].taken && pieces_[index].next < pieces_[index].end) {
            pieces_[index].taken = true;
            return index;
        }
    }
    std::optional<std::size_t> largest;
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        const Piece& piece = pieces_[index];
        if (piece.taken && (!largest || piece.end - piece.next > pieces_[*largest].end - pieces_[*largest].next))
            largest = index;
    }
    if (!largest)
        return std::nullopt;
    Piece& split = pieces_[*largest];
    const std::uint64_t left = split.end - split.next;
    // Example with a 1 MiB smallest split: 3 MiB left gives halves of 1.5 MiB each, with the new
    // taken piece at next + 1.5 MiB; 1.5 MiB left gives 0.75 MiB halves, so nothing is split.
    if (left / 2 < smallestSplit_)
        return std::nullopt;
    const std::uint64_t middle = split.next + left / 2;
    pieces_.push_back(Piece{middle, split.end, true});
    pieces_[*largest].end = middle;  // the reference may have moved with the vector
    return pieces_.size() - 1;
}

std::uint64_t PiecePlan::Reserve(std::size_t index, std::uint64_t wanted)
{
    Piece& piece = pieces_[index];
    // Once a piece is used up, the grant is 0.
    const std::uint64_t granted = std::min(wanted, piece.end - piece.next);
    piece.next += granted;
    return granted;
}

bool PiecePlan::Extend(std::size_t index)
{
    bool grew = false;
    // Passes repeat until nothing joins. If the owner ends at 100 and untaken [100,200) and
    // [200,300) follow, its end reaches 300.
    for (bool found = true; found;) {
        found = false;
        for (Piece& other : pieces_) {
            if (!other.taken && other.next < other.end && other.next == pieces_[index].end) {
                pieces_[index].end = other.end;
                other.end = other.next;  // empty now: its bytes are the owner's
                grew = found = true;
            }
        }
    }
    return grew;
}

std::optional<std::size_t> PiecePlan::Starting(std::uint64_t offset) const
{
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        // An empty piece whose next equals the offset matches too.
        if (pieces_[index].next == offset)
            return index;
    }
    return std::nullopt;
}

std::size_t PiecePlan::Taken() const
{
    return static_cast<std::size_t>(
        std::count_if(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.taken; }));
}

std::uint64_t PiecePlan::Remaining() const
{
    std::uint64_t left = 0;
    for (const Piece& piece : pieces_)
        left += piece.end - piece.next;
    return left;
}

}  // namespace quellbrook::download
