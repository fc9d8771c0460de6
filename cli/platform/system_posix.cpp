/*
 * POSIX versions of the platform calls: the terminal is /dev/tty, waiting is poll, key-by-key
 * reading switches termios flags, and stop requests go through sigaction. Files are created with
 * O_NOFOLLOW and O_NONBLOCK and checked with fstat before being truncated, so links, FIFOs and
 * devices are left alone. ReadOwnFile refuses a file unless it is a regular one owned by this user
 * and closed to other writers. It also checks every directory above both the given path and, when
 * it differs, its resolved real path, and only then reads.
 */
#include "cli/platform/system.h"
#include "cli/translation.h"
#include "cli/visible_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workflow/system_error_text.h"
#include "workflow/unique_fd.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli::platform {

// O_NOCTTY keeps the open from making /dev/tty this process's controlling terminal, and O_CLOEXEC
// keeps helpers from inheriting it; without a controlling terminal the open fails and -1 comes
// back.
int OpenTerminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<TerminalSize> MeasureTerminal(int fd)
{
    winsize window{};
    // A width of zero means the terminal reports no size; rows stay unset when they are zero.
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0)
        return std::nullopt;
    TerminalSize size;
    size.columns = window.ws_col;
    if (window.ws_row > 0)
        size.rows = window.ws_row;
    return size;
}

bool WaitForInput(int fd, int wakeFd)
{
    for (;;) {
        std::array<pollfd, 2> waits{{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
        // With wakeFd at -1 only the first entry is passed to poll, so the second is never looked
        // at.
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        if (::poll(waits.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A readable wakeFd wins even when fd also has input; any other wake of fd, a hangup or
        // error included, returns true.
        return !(count == 2 && (waits[1].revents & POLLIN) != 0);
    }
}

int TerminalOutput(int terminal) { return terminal; }

std::function<void()> ReadKeyByKey(int terminal)
{
    termios saved{};
    if (::tcgetattr(terminal, &saved) != 0)
        return {};
    termios keys = saved;
    // ISIG stays set, so Ctrl-C still raises SIGINT; VMIN 1 with VTIME 0 makes each read wait for
    // at least one byte and return as soon as one is typed.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal, TCSANOW, &keys) != 0)
        return {};
    // The returned function holds its own copy of the saved settings and restores them when
    // called.
    return [terminal, saved] { ::tcsetattr(terminal, TCSANOW, &saved); };
}

bool SameFile(int first, int second)
{
    struct stat a {};
    struct stat b {};
    // One file is one device and inode pair; a failed fstat on either side answers false.
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void MakePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot make a pipe: {1}"), {SystemErrorText(errno)});
    // Only the write end becomes non-blocking, so a signal handler writing into a full pipe fails
    // instead of hanging; reads still block.
    readEnd = fds[0];
    writeEnd = fds[1];
    ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
}

void OnStopRequests(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts most interrupted calls, but poll is not restarted, hence the EINTR loop
    // in WaitForInput.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the run the same way, so it too leaves no temporary file behind.
    ::sigaction(SIGHUP, &action, nullptr);
}

void PrepareStandardStreams() { ::signal(SIGPIPE, SIG_IGN); }

int InterruptSignal() { return SIGINT; }

std::string MakePrivateDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's and makes the
    // directory with mode 0700.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quellbrook-cli.XXXXXX";
    // mkdtemp writes the chosen name into its argument, so it gets a writable copy; an error
    // reports the pattern with its X's.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot make a temporary directory under {1}: {2}"),
                            {pattern, SystemErrorText(errno)});
    }
    return buffer.data();
}

int CreateFileForWriting(const std::string& path, std::string& whyNot)
{
    // No O_TRUNC until the file is known to be a regular one.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file) {
        // ELOOP comes from O_NOFOLLOW when the last component is a symbolic link; ENXIO comes from
        // opening a FIFO for writing, non-blocking, with no reader.
        whyNot = errno == ELOOP   ? Tr("it is a symbolic link")
                 : errno == ENXIO ? Tr("it is not a regular file")
                                  : SystemErrorText(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        whyNot = SystemErrorText(errno);
        return -1;
    }
    // Anything opened that is not a regular file, a device for example, is closed by UniqueFd
    // untouched.
    if (!S_ISREG(status.st_mode)) {
        whyNot = Tr("it is not a regular file");
        return -1;
    }
    if (::ftruncate(file.get(), 0) != 0) {
        whyNot = SystemErrorText(errno);
        return -1;
    }
    // Ownership of the descriptor passes to the caller.
    return file.release();
}

std::optional<std::string> TakeEnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    std::string taken(value);
    // The value is copied first, since unsetenv may free the string getenv pointed to.
    if (::unsetenv(name) != 0)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot take {1} out of the environment: {2}"),
                            {name, SystemErrorText(errno)});
    return taken;
}

std::optional<std::string> WhyNotWritableDirectory(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? std::string(Tr("does not exist"))
                               : Fill(Tr("cannot be read: {1}"), {SystemErrorText(errno)});
    if (!S_ISDIR(status.st_mode))
        return Tr("is not a directory");
    // Making an entry needs both write and search permission; access tests them for the real user.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return Fill(Tr("cannot be written: {1}"), {SystemErrorText(errno)});
    return std::nullopt;
}

namespace {

// Why another user could have put this directory's entries there or swapped them, or none. The
// file's own directory must be closed to everyone else; above it, a directory everyone may write
// is fine when it is sticky (/tmp), since nobody may then rename what another user owns.
std::optional<std::string> WhyNotOwnDirectory(const std::string& directory, bool immediate)
{
    // Ownership by root is accepted as well as by this user. Example: /tmp with mode 1777 passes
    // as a directory further up, but a file lying directly in /tmp is refused.
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0)
        return Fill(Tr("its directory {1} cannot be read: {2}"), {VisibleText(directory), std::strerror(errno)});
    if (status.st_uid != ::getuid() && status.st_uid != 0)
        return Fill(Tr("its directory {1} belongs to another user"), {VisibleText(directory)});
    const bool othersMayWrite = (status.st_mode & S_IWOTH) != 0;
    if (othersMayWrite && (immediate || (status.st_mode & S_ISVTX) == 0))
        return Fill(Tr("its directory {1} may be written by everyone"), {VisibleText(directory)});
    return std::nullopt;
}

// The directories a path sits in, the nearest first, up to the root.
std::vector<std::string> DirectoriesAbove(const std::string& path)
{
    std::vector<std::string> directories;
    std::string at = path;
    for (;;) {
        // Example: "/home/u/x.conf" gives "/home/u" (slash at 7), then "/home" (slash at 5), then
        // "/" (slash at 0), and stops once at is "/"; trailing slashes are trimmed first.
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
        const std::size_t slash = at.rfind('/');
        if (slash == std::string::npos || at == "/")
            break;
        at = slash == 0 ? "/" : at.substr(0, slash);
        directories.push_back(at);
    }
    return directories;
}

std::optional<std::string> WhyNotOwnPlace(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        // A current directory longer than this buffer makes getcwd fail, and the file is then
        // refused.
        std::vector<char> here(4096);
        if (::getcwd(here.data(), here.size()) == nullptr)
            return Fill(Tr("the current directory cannot be read: {1}"), {std::strerror(errno)});
        // "." and ".." stay as written, so the directories checked are the textual ones;
        // realpath's check in ReadOwnFile covers the resolved place.
        absolute = std::string(here.data()) + "/" + path;
    }
    const std::vector<std::string> directories = DirectoriesAbove(absolute);
    for (std::size_t i = 0; i < directories.size(); ++i) {
        if (auto why = WhyNotOwnDirectory(directories[i], i == 0))
            return why;
    }
    return std::nullopt;
}

}  // namespace

OwnFile ReadOwnFile(const std::string& path, std::size_t maxBytes)
{
    OwnFile file;
    // Never blocks on a FIFO nobody writes, nor makes a terminal this process's own.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file counts as Missing, the default status; every other open failure
        // refuses.
        if (errno == ENOENT)
            return file;
        file.status = OwnFile::Status::Refused;
        file.whyNot = Fill(Tr("it cannot be read: {1}"), {std::strerror(errno)});
        return file;
    }
    // Status is set to Refused up front so that each early return below refuses.
    file.status = OwnFile::Status::Refused;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        file.whyNot = Fill(Tr("it cannot be read: {1}"), {std::strerror(errno)});
        return file;
    }
    // --config /dev/null is how people say "no config file"; the null device holds nothing.
    struct stat null {};
    // The device is matched to /dev/null by its device number, and reads as an empty file.
    if (S_ISCHR(status.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        status.st_rdev == null.st_rdev) {
        file.status = OwnFile::Status::Read;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.whyNot = Tr("it is not a regular file");
        return file;
    }
    // The owner must be the real user id; a file owned by root is refused too.
    if (status.st_uid != ::getuid()) {
        file.whyNot = Tr("it belongs to another user");
        return file;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        file.whyNot = Tr("it may be written by its group or by others");
        return file;
    }
    // Both where the name stands and, through a symbolic link, where the file itself lies.
    std::optional<std::string> why = WhyNotOwnPlace(path);
    if (!why) {
        // A relative path never equals its realpath, so its directories are checked twice: as
        // written and as resolved.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real)
            why = Fill(Tr("it cannot be read: {1}"), {std::strerror(errno)});
        else if (path != real.get())
            why = WhyNotOwnPlace(real.get());
    }
    if (why) {
        file.whyNot = *why;
        return file;
    }
    std::array<char, 4096> buffer{};
    for (;;) {
        // O_NONBLOCK does not change reads of a regular file; EINTR retries the read.
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.whyNot = Fill(Tr("it cannot be read: {1}"), {std::strerror(errno)});
            return file;
        }
        if (got == 0)
            break;
        file.content.append(buffer.data(), static_cast<std::size_t>(got));
        // The limit is checked after each append: a file of exactly maxBytes is read, one of
        // maxBytes + 1 is refused, with the partial content left in place.
        if (file.content.size() > maxBytes) {
            file.whyNot = Fill(Tr("it is longer than {1} bytes"), {std::to_string(maxBytes)});
            return file;
        }
    }
    file.status = OwnFile::Status::Read;
    return file;
}

// The terminal needs no extra note on POSIX.
std::string PictureHelpNote() { return {}; }

}  // namespace quellbrook::cli::platform
