#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quellbrook::cli::platform {

// The calls the download makes on its directory and its files, one source file per system
// (file_system_posix.cpp, file_system_windows.cpp). Names are single path components, looked up
// in a directory held open; `shown` is the path as the user reads it, for the messages. A call
// that cannot do its job throws WorkflowError (FileSystem) naming what and why.

// One open file or directory, closed when it goes: a descriptor on POSIX, a HANDLE on Windows,
// kept in an integer wide enough for either (-1 is both "no descriptor" and INVALID_HANDLE_VALUE).
class SystemFile {
public:
    SystemFile() = default;
    explicit SystemFile(std::intptr_t native) noexcept : native_(native) {}
    ~SystemFile() { Close(); }
    SystemFile(SystemFile&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
    SystemFile& operator=(SystemFile&& other) noexcept
    {
        if (this != &other) {
            Close();
            native_ = std::exchange(other.native_, kNone);
        }
        return *this;
    }
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    explicit operator bool() const noexcept { return native_ != kNone; }
    std::intptr_t native() const noexcept { return native_; }
    // Closes now; false when the system reports that written data may be lost.
    bool Close() noexcept;

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t native_ = kNone;
};

// The directory, held open for every later lookup (and, on Windows, so that it cannot be moved
// or replaced while the download works in it).
SystemFile OpenDirectory(const std::string& path);

// Whether anything at all stands under the name, a dangling link too.
bool NameTaken(const SystemFile& directory, const std::string& name, const std::string& shown);

// The file under the name, open for reading (and writing), when it is a regular file of this
// user with one link: looked at before it is opened, so that no link is followed and no device or
// pipe is opened, and checked again on what was opened. Empty for anything else.
enum class Access { Read, ReadWrite };
SystemFile OpenOwnFile(const SystemFile& directory, const std::string& name, Access access);

// A new empty file under the name, for reading and writing, already holding the lock of TryLock
// when its name can first be seen by another run, so that no other run can take it up first.
// Never made through a link, never replacing anything: empty when the name is taken.
SystemFile CreateLockedFile(const SystemFile& directory, const std::string& name, const std::string& shown);

// The exclusive lock that keeps a second run off a file, taken without waiting; false when
// another run holds it. Held until the file is closed.
bool TryLock(const SystemFile& file);

std::uint64_t FileSize(const SystemFile& file, const std::string& shown);

// Whether the name in the directory still stands for this open file.
bool StillNames(const SystemFile& directory, const std::string& name, const SystemFile& file);

// Renames the open file, found under `from` in the directory, to `to` in the same directory
// without ever replacing what is there: false when `to` is taken. Windows renames the handle
// itself, so what moves is always the file held open.
bool RenameWithoutReplacing(const SystemFile& directory, const std::string& from, const SystemFile& file,
                            const std::string& to, const std::string& shownFrom, const std::string& shownTo);

// Removes the name while it still stands for this file; otherwise, or on failure, nothing.
void RemoveIfStillNames(const SystemFile& directory, const std::string& name, const SystemFile& file) noexcept;

// Positioned reading and writing, independent of any file offset. ReadAt gives fewer bytes only
// at the file's end (or on a failure to read, which the caller treats alike).
std::size_t ReadAt(const SystemFile& file, std::uint64_t offset, char* buffer, std::size_t bytes);
// Reads from where the file stands (a pipe too) until `bytes` have come or it ends.
std::size_t ReadOn(const SystemFile& file, char* buffer, std::size_t bytes);
void WriteAt(const SystemFile& file, std::uint64_t offset, std::string_view bytes, const std::string& shown);
void Truncate(const SystemFile& file, std::uint64_t size, const std::string& shown);
// What was written is on the disk once this returns.
void SyncData(const SystemFile& file, const std::string& shown);

// A file the user named (a whole path), open for reading and inherited by no child process;
// empty with whyNot set when it cannot be opened.
SystemFile OpenForReading(const std::string& path, std::string& whyNot);

// The bytes an unprivileged writer may still add on the file system that holds the file; none
// when the system cannot tell.
std::optional<std::uint64_t> FreeSpace(const SystemFile& file);

}  // namespace quellbrook::cli::platform
