#include "cli/download/part_writer.h"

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

void PartWriter::Append(std::string_view bytes)
{
    if (pending_.empty() && bytes.size() >= kDirectBytes) {
        WriteAt(bytes);
        return;
    }
    if (pending_.capacity() < kBlockBytes)
        pending_.reserve(kBlockBytes);
    if (pending_.empty())
        heldSince_ = std::chrono::steady_clock::now();
    pending_.append(bytes);
    if (pending_.size() >= kBlockBytes)
        Flush();
}

void PartWriter::Flush()
{
    // A failed write keeps every byte held: a later flush writes them at the same offset again.
    WriteAt(pending_);
    pending_.clear();
}

void PartWriter::FlushHeldLongerThan(std::chrono::steady_clock::duration age)
{
    if (!pending_.empty() && std::chrono::steady_clock::now() - heldSince_ > age)
        Flush();
}

}  // namespace quellbrook::download
