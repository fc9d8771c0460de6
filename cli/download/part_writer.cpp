#include "cli/download/part_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "workflow/workflow_error.h"

namespace quellbrook::download {

void PartWriter::Restart(std::uint64_t offset)
{
    pending_.clear();
    written_ = offset;
}

void PartWriter::WriteAt(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(written_));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw WorkflowError(ErrorKind::FileSystem, "cannot write " + path_ + ": " + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        written_ += static_cast<std::uint64_t>(written);
    }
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
    const std::uint64_t start = written_;
    try {
        WriteAt(pending_);
    } catch (...) {
        pending_.erase(0, static_cast<std::size_t>(written_ - start));  // what did go stays gone
        throw;
    }
    pending_.clear();
}

void PartWriter::FlushHeldLongerThan(std::chrono::steady_clock::duration age)
{
    if (!pending_.empty() && std::chrono::steady_clock::now() - heldSince_ > age)
        Flush();
}

}  // namespace quellbrook::download
