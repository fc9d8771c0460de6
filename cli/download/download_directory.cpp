#include "cli/download/download_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

std::string CandidateName(std::string_view safeName, unsigned number)
{
    if (number == 0)
        return FitFileName(safeName, kMaxDownloadNameBytes);
    return NumberedFileName(safeName, number, kMaxDownloadNameBytes);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        PartFile part;
        part.baseName = safeName;
        part.number = number;
        part.name = CandidateName(safeName, number);
        part.partName = part.name + std::string(kPartSuffix);
        if (Exists(part.name))
            continue;

        part.fd.reset(
            ::openat(fd_.get(), part.partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (part.fd) {
            part.created = true;
            if (::flock(part.fd.get(), LOCK_EX | LOCK_NB) != 0)
                ThrowFileSystem("cannot lock " + PathOf(part.partName), errno);
            return part;
        }
        if (errno != EEXIST)
            ThrowFileSystem("cannot create " + PathOf(part.partName), errno);

        // An earlier run's part: only a regular file is taken up, and it is looked at before it is
        // opened so that no device or pipe is ever opened; O_NONBLOCK covers a swap in between.
        struct stat before {};
        if (::fstatat(fd_.get(), part.partName.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
            continue;
        part.fd.reset(
            ::openat(fd_.get(), part.partName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat opened {};
        if (!part.fd || ::fstat(part.fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !SameFile(before, opened))
            continue;
        if (::flock(part.fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // another run is downloading into it right now
        part.size = static_cast<std::uint64_t>(opened.st_size);
        return part;
    }
    throw WorkflowError(ErrorKind::FileSystem, "every name from " + PathOf(safeName) + " to number " +
                                                   std::to_string(kMaxNumber) + " is taken");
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

std::string DownloadDirectory::Publish(const PartFile& part)
{
    for (unsigned number = part.number; number <= kMaxNumber; ++number) {
        std::string name = CandidateName(part.baseName, number);
        if (TryRename(part.partName, name))
            return name;
    }
    throw WorkflowError(ErrorKind::FileSystem, "every name from " + PathOf(part.name) + " to number " +
                                                   std::to_string(kMaxNumber) + " is taken");
}

void DownloadDirectory::Discard(const PartFile& part) noexcept
{
    struct stat ours {};
    struct stat named {};
    if (!part.created || !part.fd || ::fstat(part.fd.get(), &ours) != 0 || ours.st_size != 0)
        return;
    if (::fstatat(fd_.get(), part.partName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(ours, named))
        return;
    ::unlinkat(fd_.get(), part.partName.c_str(), 0);
}

}  // namespace quellbrook::download
