#include "workflow/platform/temporary_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "workflow/system_error_text.h"
#include "workflow/unique_fd.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {

struct TemporaryImageFile::State {
    std::string path;
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

// Another process fetching into the same directory may take the name between our removing a stale
// file and creating ours; each round one of the two wins, so a few rounds always do.
constexpr int kCreateAttempts = 8;

// `what` is a whole sentence with {1} for the path and {2} for the system's reason.
[[noreturn]] void Fail(const char* what, const std::string& path, int error)
{
    throw WorkflowError(ErrorKind::FileSystem, what, {path, SystemErrorText(error)});
}

// `why` is a whole sentence with {1} for the path.
[[noreturn]] void Refuse(const char* why, const std::string& path)
{
    throw WorkflowError(ErrorKind::FileSystem, why, {path});
}

// A regular file left at the name (a failed decode's, or another fetch's that will read its own
// through its descriptor) is removed; anything else there is refused, never opened.
void RemoveStaleFile(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        Fail(Translatable("Cannot create {1}: {2}"), path, errno);
    }
    if (S_ISLNK(status.st_mode))
        Refuse(Translatable("Refusing to write {1}: it is a symbolic link"), path);
    if (S_ISDIR(status.st_mode))
        Fail(Translatable("Cannot create {1}: {2}"), path, EISDIR);
    if (!S_ISREG(status.st_mode))
        Refuse(Translatable("Refusing to write {1}: it is not a regular file"), path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail(Translatable("Cannot remove the earlier {1}: {2}"), path, errno);
}

}  // namespace

TemporaryImageFile TemporaryImageFile::Create(const std::string& path)
{
    auto state = std::make_unique<State>();
    state->path = path;
    for (int attempt = 1;; ++attempt) {
        RemoveStaleFile(path);
        // Exclusive creation never opens what is already there: no link is followed, no FIFO waited on.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const int error = errno;
        if (fd >= 0) {
            state->fd.reset(fd);
            break;
        }
        if (error != EEXIST || attempt == kCreateAttempts)
            Fail(Translatable("Cannot create {1}: {2}"), path, error);
    }
    struct stat status {};
    if (::fstat(state->fd.get(), &status) != 0)
        Fail(Translatable("Cannot create {1}: {2}"), path, errno);
    // No link but its own name, or none once another fetch has removed that name as stale.
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1)
        Refuse(Translatable("Refusing to write {1}: it is not a regular file of its own"), path);
    state->device = status.st_dev;
    state->inode = status.st_ino;
    return TemporaryImageFile(std::move(state));
}

TemporaryImageFile::TemporaryImageFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryImageFile::~TemporaryImageFile() = default;
TemporaryImageFile::TemporaryImageFile(TemporaryImageFile&&) noexcept = default;
TemporaryImageFile& TemporaryImageFile::operator=(TemporaryImageFile&&) noexcept = default;

void TemporaryImageFile::Write(std::string_view bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(state_->fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(Translatable("Cannot write {1}: {2}"), state_->path, errno);
        if (n == 0)
            Fail(Translatable("Cannot write {1}: {2}"), state_->path, EIO);
        written += static_cast<std::size_t>(n);
    }
}

std::string TemporaryImageFile::ReadBack(std::size_t cap)
{
    if (::lseek(state_->fd.get(), 0, SEEK_SET) != 0)
        Fail(Translatable("Cannot read {1}: {2}"), state_->path, errno);
    std::string bytes;
    char piece[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(state_->fd.get(), piece, std::min(sizeof piece, cap + 1 - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(Translatable("Cannot read {1}: {2}"), state_->path, errno);
        if (n == 0)
            return bytes;
        bytes.append(piece, static_cast<std::size_t>(n));
        if (bytes.size() > cap)
            throw WorkflowError(ErrorKind::TooLarge, Translatable("{1} has grown beyond {2} bytes"),
                                {state_->path, std::to_string(cap)});
    }
}

void TemporaryImageFile::RemoveIfStillOurs() noexcept
{
    struct stat status {};
    if (::lstat(state_->path.c_str(), &status) != 0)
        return;
    if (status.st_dev == state_->device && status.st_ino == state_->inode)
        ::unlink(state_->path.c_str());
}

}  // namespace quellbrook::platform
