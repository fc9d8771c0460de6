#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    // The file stays the caller's and must outlive the writer; its name only serves the messages.
    PartWriter(const cli::platform::SystemFile& file, std::string path) : file_(&file), path_(std::move(path)) {}

    // Starts over at this offset, dropping whatever was not written yet.
    void Restart(std::uint64_t offset);
    // Takes the bytes that follow; throws a FileSystem WorkflowError when the file refuses them.
    void Append(std::string_view bytes);
    // Writes everything held; what Append took is in the file once this returns.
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

    const cli::platform::SystemFile* file_;
    std::string path_;
    std::uint64_t written_ = 0;
    std::string pending_;
    std::chrono::steady_clock::time_point heldSince_;  // when the oldest pending byte came
};

}  // namespace quellbrook::download
