#include "cli/download/part_writer.h"

#include <string>

#include "workflow/workflow_error.h"

namespace quellbrook::download {

void PartWriter::Restart(std::uint64_t offset)
{
    pending_.clear();
    written_ = offset;
}

void PartWriter::WriteAt(std::string_view bytes)
{
    cli::platform::WriteAt(*file_, written_, bytes, path_);
    written_ += bytes.size();
}

// Where the system cannot tell its free room, writing goes on and a full disk fails the write.
void PartWriter::CheckRoomFor(std::size_t bytes) const
{
    const std::optional<std::uint64_t> available = space_ ? space_(*file_) : std::nullopt;
    if (!available || (*available >= kFreeSpaceMargin && *available - kFreeSpaceMargin >= bytes))
        return;
    throw WorkflowError(ErrorKind::FileSystem,
                        Translatable("The download stopped: the file system holding {1} has {2} MiB left, and the "
                                     "download leaves at least {3} MiB free; {1} is kept for a later resume"),
                        {path_, std::to_string(*available >> 20), std::to_string(kFreeSpaceMargin >> 20)});
}

void PartWriter::Append(std::string_view bytes)
{
    if (pending_.empty() && bytes.size() >= kDirectBytes) {
        CheckRoomFor(bytes.size());
        WriteAt(bytes);
        return;
    }
    if (pending_.capacity() < kBlockBytes)
        pending_.reserve(kBlockBytes);
    if (pending_.empty())
        heldSince_ = std::chrono::steady_clock::now();
    pending_.append(bytes);
    if (pending_.size() >= kBlockBytes) {
        CheckRoomFor(pending_.size());
        Flush();
    }
}

void PartWriter::Flush()
{
    // A failed write keeps every byte held: a later flush writes them at the same offset again.
    WriteAt(pending_);
    pending_.clear();
}

void PartWriter::FlushHeldLongerThan(std::chrono::steady_clock::duration age)
{
    if (!pending_.empty() && std::chrono::steady_clock::now() - heldSince_ > age) {
        CheckRoomFor(pending_.size());
        Flush();
    }
}

}  // namespace quellbrook::download
