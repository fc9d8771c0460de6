#include "cli/download/download_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/download/part_record.h"
#include "cli/download/safe_file_name.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

// So many copies of one name means something is wrong; stop rather than search on.
constexpr unsigned kMaxNumber = 9999;

[[noreturn]] void ThrowFileSystem(const std::string& what, int error)
{
    throw WorkflowError(ErrorKind::FileSystem, what + ": " + std::strerror(error));
}

// A name that itself ends like a part or a record gets "_" after it, so that "x.part" from one
// server never lands on the part of another download's "x".
std::string CandidateName(std::string_view safeName, unsigned number)
{
    std::string name = number == 0 ? FitFileName(safeName, kMaxDownloadNameBytes)
                                   : NumberedFileName(safeName, number, kMaxDownloadNameBytes);
    if (name.ends_with(kPartSuffix) || name.ends_with(kRecordSuffix))
        name += '_';
    return name;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file another user, or a second name, could change under the download is never taken up.
bool OursAlone(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// Opens an earlier run's file for reading and writing when it is a regular file with one link
// and ours: looked at before it is opened, so no device or pipe is ever opened, and checked again
// on the descriptor, which is what counts (O_NONBLOCK covers a swap in between).
UniqueFd OpenOurs(int directory, const std::string& name, struct stat& opened)
{
    struct stat before {};
    if (::fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !OursAlone(before))
        return UniqueFd();
    UniqueFd fd(::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !OursAlone(opened) || !SameFile(before, opened))
        return UniqueFd();
    return fd;
}

// Whether the name is free: nothing under it at all (not even a dangling link).
bool Absent(int directory, const std::string& name)
{
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::string ReadUpTo(int fd, std::size_t bytes)
{
    std::string text(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, text.data() + got, bytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace

DownloadDirectory::DownloadDirectory(std::string path) : path_(std::move(path))
{
    if (path_.empty())
        path_ = ".";
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_)
        ThrowFileSystem("cannot open the download directory " + path_, errno);
}

std::string DownloadDirectory::PathOf(std::string_view name) const
{
    return (std::filesystem::path(path_) / std::string(name)).lexically_normal().string();
}

bool DownloadDirectory::Exists(const std::string& name) const
{
    struct stat info {};
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    ThrowFileSystem("cannot look at " + PathOf(name), errno);
}

PartFile DownloadDirectory::Claim(std::string_view safeName)
{
    std::vector<std::string> finished;
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        PartFile part;
        part.baseName = safeName;
        part.number = number;
        part.name = CandidateName(safeName, number);
        part.partName = part.name + std::string(kPartSuffix);
        part.recordName = part.name + std::string(kRecordSuffix);
        if (Exists(part.name)) {
            finished.push_back(part.name);
            continue;
        }

        // A record that is there but not plainly ours makes the whole name someone else's.
        struct stat info {};
        if (!Absent(fd_.get(), part.recordName)) {
            part.recordFd = OpenOurs(fd_.get(), part.recordName, info);
            if (!part.recordFd)
                continue;
        }

        part.fd.reset(
            ::openat(fd_.get(), part.partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (part.fd) {
            part.created = true;
            if (::flock(part.fd.get(), LOCK_EX | LOCK_NB) != 0)
                ThrowFileSystem("cannot lock " + PathOf(part.partName), errno);
            part.finishedNames = std::move(finished);
            return part;  // a record left without its part says nothing about this one
        }
        if (errno != EEXIST)
            ThrowFileSystem("cannot create " + PathOf(part.partName), errno);

        part.fd = OpenOurs(fd_.get(), part.partName, info);
        if (!part.fd)
            continue;
        if (::flock(part.fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // another run is downloading into it right now
        part.size = static_cast<std::uint64_t>(info.st_size);
        if (part.recordFd)
            part.recordText = ReadUpTo(part.recordFd.get(), kMaxPartRecordBytes + 1);
        part.finishedNames = std::move(finished);
        return part;
    }
    throw WorkflowError(ErrorKind::FileSystem, "every name from " + PathOf(safeName) + " to number " +
                                                   std::to_string(kMaxNumber) + " is taken");
}

std::optional<std::string> DownloadDirectory::FinishedCopy(const PartFile& part, std::uint64_t length) const
{
    for (const std::string& name : part.finishedNames) {
        struct stat info {};
        if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && static_cast<std::uint64_t>(info.st_size) == length)
            return name;
    }
    return std::nullopt;
}

bool DownloadDirectory::WriteRecord(PartFile& part, std::string_view text) const
{
    if (!part.recordFd) {
        part.recordFd.reset(
            ::openat(fd_.get(), part.recordName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!part.recordFd)
            return false;
    }
    if (::ftruncate(part.recordFd.get(), 0) != 0)
        return false;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n =
            ::pwrite(part.recordFd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    part.recordText = text;
    return true;
}

void DownloadDirectory::ForgetRecord(PartFile& part) const
{
    part.recordText.clear();
    if (part.recordFd && ::ftruncate(part.recordFd.get(), 0) != 0)
        ThrowFileSystem("cannot write " + PathOf(part.recordName), errno);
}

bool DownloadDirectory::StillNames(const std::string& name, int fd) const
{
    struct stat ours {};
    struct stat named {};
    return ::fstat(fd, &ours) == 0 && ::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(ours, named);
}

void DownloadDirectory::RemoveRecord(PartFile& part) const noexcept
{
    if (part.recordFd && StillNames(part.recordName, part.recordFd.get()))
        ::unlinkat(fd_.get(), part.recordName.c_str(), 0);
    part.recordFd.reset();
}

// False when the target exists; renameat2 refuses to replace it, and where the file system does
// not know that flag a hard link does the same (it never replaces either).
bool DownloadDirectory::TryRename(const std::string& from, const std::string& to) const
{
    if (::renameat2(fd_.get(), from.c_str(), fd_.get(), to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        ThrowFileSystem("cannot rename " + PathOf(from) + " to " + PathOf(to), errno);

    if (::linkat(fd_.get(), from.c_str(), fd_.get(), to.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        ThrowFileSystem("cannot rename " + PathOf(from) + " to " + PathOf(to), errno);
    }
    if (::unlinkat(fd_.get(), from.c_str(), 0) != 0)
        ThrowFileSystem("cannot remove " + PathOf(from), errno);
    return true;
}

std::string DownloadDirectory::Publish(PartFile& part)
{
    // Someone who can write to the directory may have moved the part away and put another file
    // under its name; that file is not what the server sent.
    if (!StillNames(part.partName, part.fd.get()))
        throw WorkflowError(ErrorKind::FileSystem, PathOf(part.partName) +
                                                       " is no longer the file this download wrote (it was moved or "
                                                       "replaced meanwhile); nothing was published");
    for (unsigned number = part.number; number <= kMaxNumber; ++number) {
        std::string name = CandidateName(part.baseName, number);
        if (TryRename(part.partName, name)) {
            RemoveRecord(part);
            return name;
        }
    }
    throw WorkflowError(ErrorKind::FileSystem, "every name from " + PathOf(part.name) + " to number " +
                                                   std::to_string(kMaxNumber) + " is taken");
}

void DownloadDirectory::Discard(PartFile& part) noexcept
{
    struct stat ours {};
    if (!part.created || !part.fd || ::fstat(part.fd.get(), &ours) != 0 || ours.st_size != 0 ||
        !StillNames(part.partName, part.fd.get()))
        return;
    ::unlinkat(fd_.get(), part.partName.c_str(), 0);
    RemoveRecord(part);
}

}  // namespace quellbrook::download
