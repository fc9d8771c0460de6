#include "cli/captcha_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "workflow/system_error_text.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace quellbrook::cli {
namespace {

constexpr std::size_t kLongestLine = 256;
// Once the answer is in, the command has this long to end on SIGTERM before its group is killed.
constexpr std::chrono::milliseconds kTimeToEnd{500};
// Where the kernel cannot tell of the command's exit on a descriptor, it is looked for this often.
constexpr std::chrono::milliseconds kExitCheckStep{20};

[[noreturn]] void NoCode(const std::string& why) { throw CliFailure("no_code", "--captcha-command: " + why); }

int Milliseconds(std::chrono::steady_clock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, decltype(ms){1000} * 1000));
}

// Owns the spawned command and its process group: whatever path leaves, the group is killed and
// the command waited for. The command is reaped only after its group has been signalled, so its
// number cannot have gone to another process meanwhile.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid)
    {
#ifdef SYS_pidfd_open
        exitFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            Reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Readable once the command has exited; -1 where the kernel has no such descriptor.
    int exitFd() const { return exitFd_.get(); }

    bool Exited() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    // Ends the whole group, the command first given the chance to end on SIGTERM; gives the
    // command's wait status (its own exit status when it had exited already).
    int End()
    {
        ::kill(-pid_, SIGTERM);
        WaitForExit(std::chrono::steady_clock::now() + kTimeToEnd);
        ::kill(-pid_, SIGKILL);
        return Reap();
    }

private:
    void WaitForExit(std::chrono::steady_clock::time_point deadline) const
    {
        while (!Exited()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return;
            if (exitFd_) {
                pollfd wait{exitFd_.get(), POLLIN, 0};
                ::poll(&wait, 1, Milliseconds(left));
            } else {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kExitCheckStep));
            }
        }
    }

    int Reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_;
    UniqueFd exitFd_;
};

using SpawnActions =
    InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = InPlaceHandle<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

pid_t Spawn(const std::string& command, const std::string& imagePath, int outputFd, int outputReadFd)
{
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(actions.get(), outputFd);
    posix_spawn_file_actions_addclose(actions.get(), outputReadFd);

    // The command gets the signal dispositions and mask a program started from the shell has:
    // this process ignores SIGPIPE for itself, the child must not inherit that.
    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    // A process group of its own, so that the command ends with everything it started.
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string script = command + " \"$@\"";
    std::array<char*, 6> argv{const_cast<char*>("sh"),
                              const_cast<char*>("-c"),
                              const_cast<char*>(script.c_str()),
                              const_cast<char*>("quellbrook-cli"),
                              const_cast<char*>(imagePath.c_str()),
                              nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/bin/sh", actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0)
        NoCode(Fill(Tr("cannot start /bin/sh: {1}"), {SystemErrorText(error)}));
    return pid;
}

// The first line of what the command prints, as it comes.
class AnswerLine {
public:
    // False once the line is complete or too long: nothing more is to be read.
    bool Take(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (c == '\n') {
                complete_ = true;
                return false;
            }
            if (line_.size() == kLongestLine) {
                tooLong_ = true;
                return false;
            }
            line_ += c;
        }
        return true;
    }
    bool complete() const { return complete_; }
    bool tooLong() const { return tooLong_; }
    std::string& text() { return line_; }

private:
    std::string line_;
    bool complete_ = false;
    bool tooLong_ = false;
};

// Reads what is there without waiting; false at the end of the output or once the line is done.
bool ReadAvailable(int fd, AnswerLine& answer)
{
    for (;;) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        if (!answer.Take(std::string_view(buffer, static_cast<std::size_t>(n))))
            return false;
    }
}

}  // namespace

std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath, int wakeFd,
                              std::chrono::seconds timeout)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        NoCode(Fill(Tr("cannot make a pipe: {1}"), {SystemErrorText(errno)}));
    UniqueFd output(fds[0]);
    UniqueFd childEnd(fds[1]);
    // A child of the command may keep the pipe open after the command exits: reads never wait.
    ::fcntl(output.get(), F_SETFL, O_NONBLOCK);

    Child child(Spawn(command, imagePath, childEnd.get(), output.get()));
    childEnd.reset();

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    AnswerLine answer;
    bool outputOpen = true;
    bool exited = false;
    while (!answer.complete() && !answer.tooLong() && !exited) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            child.End();
            NoCode(Fill(Tr("no code within {1} seconds (--captcha-timeout); the command was stopped"),
                        {std::to_string(timeout.count())}));
        }
        std::array<pollfd, 3> waits{
            {{wakeFd, POLLIN, 0}, {child.exitFd(), POLLIN, 0}, {outputOpen ? output.get() : -1, POLLIN, 0}}};
        int waitMs = Milliseconds(left);
        if (child.exitFd() < 0)
            waitMs = std::min(waitMs, static_cast<int>(kExitCheckStep.count()));
        if (::poll(waits.data(), waits.size(), waitMs) < 0) {
            if (errno == EINTR)
                continue;
            child.End();
            NoCode(Fill(Tr("cannot read its output: {1}"), {SystemErrorText(errno)}));
        }
        if ((waits[0].revents & POLLIN) != 0) {
            child.End();
            throw CliFailure("cancelled", Tr("Interrupted"));
        }
        exited = child.exitFd() >= 0 ? (waits[1].revents & POLLIN) != 0 : child.Exited();
        // What the command wrote before it exited is still taken, without waiting for more.
        if (outputOpen && ((waits[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || exited))
            outputOpen = ReadAvailable(output.get(), answer);
    }
    output.reset();

    const int status = child.End();
    if (answer.tooLong())
        NoCode(Fill(Tr("the command printed {1} bytes without ending a line"), {std::to_string(kLongestLine)}));
    std::string& line = answer.text();
    if (!answer.complete()) {
        if (WIFSIGNALED(status))
            NoCode(Fill(Tr("the command was ended by signal {1}"), {std::to_string(WTERMSIG(status))}));
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            NoCode(Fill(Tr("the command exited with status {1}"), {std::to_string(WEXITSTATUS(status))}));
    }
    if (line.ends_with('\r'))
        line.pop_back();
    if (!answer.complete() && line.empty())
        NoCode(Tr("the command printed no code"));
    return line;
}

}  // namespace quellbrook::cli
