#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/platform/file_system.h"

namespace quellbrook::download {

// Writes a body into the part file in large blocks: small pieces gather in memory up to a few MiB,
// a large piece goes to the file directly, so a fast download costs few system calls.
class PartWriter {
public:
    // Past this a piece is written as it is rather than copied.
    static constexpr std::size_t kDirectBytes = std::size_t{1} << 20;
    static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

    // Writing stops, the part kept, where it would leave the file system less room than this: a
    // body of unknown length (or a false length) must not fill the disk.
    static constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;
    // The room left on the file's file system; none when the system cannot tell.
    using SpaceQuery = std::function<std::optional<std::uint64_t>(const cli::platform::SystemFile& file)>;

    // The file stays the caller's and must outlive the writer; its name only serves the messages.
    PartWriter(const cli::platform::SystemFile& file, std::string path, SpaceQuery space = cli::platform::FreeSpace)
        : file_(&file), path_(std::move(path)), space_(std::move(space))
    {
    }

    // Starts over at this offset, dropping whatever was not written yet.
    void Restart(std::uint64_t offset);
    // Takes the bytes that follow; throws a FileSystem WorkflowError when the file refuses them.
    void Append(std::string_view bytes);
    // Writes everything held, into the free-space margin too, so that a stopped download keeps
    // every byte that came; what Append took is in the file once this returns.
    void Flush();
    // Writes what has been held for longer than this, so a slow download's part still grows on
    // disk as the bytes come and a crash loses little.
    void FlushHeldLongerThan(std::chrono::steady_clock::duration age);
    // Every byte taken, written or not: the offset the next byte goes to.
    std::uint64_t end() const { return written_ + pending_.size(); }
    // The offset up to which every byte taken is in the file.
    std::uint64_t written() const { return written_; }

private:
    void WriteAt(std::string_view bytes);
    // Throws a FileSystem WorkflowError when writing that many bytes would eat into the margin.
    void CheckRoomFor(std::size_t bytes) const;

    const cli::platform::SystemFile* file_;
    std::string path_;
    SpaceQuery space_;
    std::uint64_t written_ = 0;
    std::string pending_;
    std::chrono::steady_clock::time_point heldSince_;  // when the oldest pending byte came
};

}  // namespace quellbrook::download
