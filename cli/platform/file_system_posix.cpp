#include "cli/platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include "workflow/system_error_text.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli::platform {
namespace {

// The text's last value is the system's own words for the error.
[[noreturn]] void Fail(const char* text, std::vector<std::string> values, int error)
{
    values.push_back(SystemErrorText(error));
    throw WorkflowError(ErrorKind::FileSystem, text, std::move(values));
}

int Fd(const SystemFile& file) { return static_cast<int>(file.native()); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file another user, or a second name, could change under the download is never taken up.
bool OursAlone(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// False when the target exists; renameat2 refuses to replace it, and where the file system does
// not know that flag a hard link does the same (it never replaces either).
bool RenameByName(int directory, const std::string& from, const std::string& to, const std::string& shownFrom,
                  const std::string& shownTo)
{
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        Fail(Translatable("cannot rename {1} to {2}: {3}"), {shownFrom, shownTo}, errno);

    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        Fail(Translatable("cannot rename {1} to {2}: {3}"), {shownFrom, shownTo}, errno);
    }
    if (::unlinkat(directory, from.c_str(), 0) != 0)
        Fail(Translatable("cannot remove {1}: {2}"), {shownFrom}, errno);
    return true;
}

// A name no download ever takes up (they all end in a server's name and ".part"), for a file
// that is locked before it gets its real one.
std::string ScratchName()
{
    std::random_device random;
    return ".quellbrook-" + std::to_string(random()) + std::to_string(random()) + ".new";
}

// Reads until `bytes` have come, the file ends or reading fails; a signal is no end. `readSome`
// reads the rest after the `got` bytes already there, as read(2) does.
template <typename ReadSome>
std::size_t ReadUntilFull(std::size_t bytes, const ReadSome& readSome)
{
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = readSome(got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

bool SystemFile::Close() noexcept
{
    if (native_ == kNone)
        return true;
    return ::close(static_cast<int>(std::exchange(native_, kNone))) == 0;
}

SystemFile OpenDirectory(const std::string& path)
{
    SystemFile directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        Fail(Translatable("cannot open the download directory {1}: {2}"), {path}, errno);
    return directory;
}

bool NameTaken(const SystemFile& directory, const std::string& name, const std::string& shown)
{
    struct stat info {};
    if (::fstatat(Fd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    Fail(Translatable("cannot look at {1}: {2}"), {shown}, errno);
}

// O_NONBLOCK covers a FIFO swapped in between the look and the open.
SystemFile OpenOwnFile(const SystemFile& directory, const std::string& name, Access access)
{
    struct stat before {};
    if (::fstatat(Fd(directory), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !OursAlone(before))
        return {};
    const int mode = access == Access::ReadWrite ? O_RDWR : O_RDONLY;
    SystemFile file(::openat(Fd(directory), name.c_str(), mode | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (!file || ::fstat(Fd(file), &opened) != 0 || !OursAlone(opened) || !SameFile(before, opened))
        return {};
    return file;
}

namespace {

enum class Linked { Done, NameTaken, NotHere };

// An unnamed file, locked, then linked under its name without replacing anything: whoever sees
// the name sees a locked file, and a run killed before the link leaves nothing behind. NotHere
// where the file system or the missing /proc allows no unnamed file.
Linked CreateUnnamedLocked(const SystemFile& directory, const std::string& name, const std::string& shown,
                           SystemFile& file)
{
    file = SystemFile(::openat(Fd(directory), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file)
        return Linked::NotHere;
    if (::flock(Fd(file), LOCK_EX | LOCK_NB) != 0)
        Fail(Translatable("cannot lock {1}: {2}"), {shown}, errno);
    const std::string self = "/proc/self/fd/" + std::to_string(Fd(file));
    if (::linkat(AT_FDCWD, self.c_str(), Fd(directory), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return Linked::Done;
    const int error = errno;
    file.Close();
    if (error == EEXIST)
        return Linked::NameTaken;
    if (error == ENOENT || error == EXDEV || error == EPERM)
        return Linked::NotHere;
    Fail(Translatable("cannot create {1}: {2}"), {shown}, error);
}

}  // namespace

// Made under a scratch name and locked there, then renamed to its own without replacing
// anything, where no unnamed file can be made: whoever sees the name sees a locked file.
SystemFile CreateLockedFile(const SystemFile& directory, const std::string& name, const std::string& shown)
{
    SystemFile file;
    switch (CreateUnnamedLocked(directory, name, shown, file)) {
        case Linked::Done:
            return file;
        case Linked::NameTaken:
            return {};
        case Linked::NotHere:
            break;
    }
    std::string scratch;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        scratch = ScratchName();
        file = SystemFile(
            ::openat(Fd(directory), scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file && errno != EEXIST)
            Fail(Translatable("cannot create {1}: {2}"), {shown}, errno);
    }
    if (!file)
        Fail(Translatable("cannot create {1}: {2}"), {shown}, EEXIST);
    try {
        if (::flock(Fd(file), LOCK_EX | LOCK_NB) != 0)
            Fail(Translatable("cannot lock {1}: {2}"), {shown}, errno);
        if (RenameByName(Fd(directory), scratch, name, scratch, shown))
            return file;
    } catch (...) {
        ::unlinkat(Fd(directory), scratch.c_str(), 0);
        throw;
    }
    ::unlinkat(Fd(directory), scratch.c_str(), 0);
    return {};
}

bool TryLock(const SystemFile& file) { return ::flock(Fd(file), LOCK_EX | LOCK_NB) == 0; }

std::uint64_t FileSize(const SystemFile& file, const std::string& shown)
{
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0)
        Fail(Translatable("cannot look at {1}: {2}"), {shown}, errno);
    return static_cast<std::uint64_t>(info.st_size);
}

bool StillNames(const SystemFile& directory, const std::string& name, const SystemFile& file)
{
    struct stat ours {};
    struct stat named {};
    return ::fstat(Fd(file), &ours) == 0 && ::fstatat(Fd(directory), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(ours, named);
}

bool RenameWithoutReplacing(const SystemFile& directory, const std::string& from, const SystemFile&,
                            const std::string& to, const std::string& shownFrom, const std::string& shownTo)
{
    return RenameByName(Fd(directory), from, to, shownFrom, shownTo);
}

void RemoveIfStillNames(const SystemFile& directory, const std::string& name, const SystemFile& file) noexcept
{
    if (StillNames(directory, name, file))
        ::unlinkat(Fd(directory), name.c_str(), 0);
}

std::size_t ReadAt(const SystemFile& file, std::uint64_t offset, char* buffer, std::size_t bytes)
{
    return ReadUntilFull(bytes, [&](std::size_t got) {
        return ::pread(Fd(file), buffer + got, bytes - got, static_cast<off_t>(offset + got));
    });
}

std::size_t ReadOn(const SystemFile& file, char* buffer, std::size_t bytes)
{
    return ReadUntilFull(bytes, [&](std::size_t got) { return ::read(Fd(file), buffer + got, bytes - got); });
}

void WriteAt(const SystemFile& file, std::uint64_t offset, std::string_view bytes, const std::string& shown)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(Fd(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(Translatable("cannot write {1}: {2}"), {shown}, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

void Truncate(const SystemFile& file, std::uint64_t size, const std::string& shown)
{
    if (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0)
        Fail(Translatable("cannot write {1}: {2}"), {shown}, errno);
}

void SyncData(const SystemFile& file, const std::string& shown)
{
    if (::fdatasync(Fd(file)) != 0)
        Fail(Translatable("cannot write {1}: {2}"), {shown}, errno);
}

SystemFile OpenForReading(const std::string& path, std::string& whyNot)
{
    SystemFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        whyNot = SystemErrorText(errno);
    return file;
}

std::optional<std::uint64_t> FreeSpace(const SystemFile& file)
{
    struct statvfs space {};
    if (::fstatvfs(Fd(file), &space) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

}  // namespace quellbrook::cli::platform
