#include "cli/platform/helper_process.h"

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
#include <thread>

#include "cli/captcha_command.h"
#include "cli/translation.h"
#include "workflow/system_error_text.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace quellbrook::cli::platform {
namespace {

// Once the answer is in, the command has this long to end on SIGTERM before its group is killed.
constexpr std::chrono::milliseconds kTimeToEnd{500};
// Where the kernel cannot tell of the command's exit on a descriptor, it is looked for this often.
constexpr std::chrono::milliseconds kExitCheckStep{20};

int Milliseconds(std::chrono::steady_clock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, decltype(ms){1000} * 1000));
}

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
        NoCaptchaCode(Fill(Tr("cannot start /bin/sh: {1}"), {SystemErrorText(error)}));
    return pid;
}

}  // namespace

// The spawned command and its process group. The command is reaped only after its group has been
// signalled, so its number cannot have gone to another process meanwhile.
struct HelperProcess::System {
    pid_t pid = -1;
    UniqueFd exitFd;  // readable once the command has exited; none where the kernel has no such descriptor
    UniqueFd output;  // closed once the output has ended

    bool Exited() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    void WaitForExit(std::chrono::steady_clock::time_point deadline) const
    {
        while (!Exited()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return;
            if (exitFd) {
                pollfd wait{exitFd.get(), POLLIN, 0};
                ::poll(&wait, 1, Milliseconds(left));
            } else {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kExitCheckStep));
            }
        }
    }

    int Reap()
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }
};

HelperProcess::HelperProcess(const std::string& command, const std::string& picturePath)
    : system_(std::make_unique<System>())
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        NoCaptchaCode(Fill(Tr("cannot make a pipe: {1}"), {SystemErrorText(errno)}));
    system_->output.reset(fds[0]);
    const UniqueFd childEnd(fds[1]);
    // A child of the command may keep the pipe open after the command exits: reads never wait.
    ::fcntl(system_->output.get(), F_SETFL, O_NONBLOCK);
    system_->pid = Spawn(command, picturePath, childEnd.get(), system_->output.get());
#ifdef SYS_pidfd_open
    system_->exitFd.reset(static_cast<int>(::syscall(SYS_pidfd_open, system_->pid, 0)));
#endif
}

HelperProcess::~HelperProcess()
{
    if (system_->pid > 0) {
        ::kill(-system_->pid, SIGKILL);
        system_->Reap();
    }
}

HelperEvents HelperProcess::Wait(int wakeFd, std::chrono::steady_clock::duration longest)
{
    const int exitFd = system_->exitFd.get();
    const int output = system_->output.get();
    std::array<pollfd, 3> waits{{{wakeFd, POLLIN, 0}, {exitFd, POLLIN, 0}, {output, POLLIN, 0}}};
    int waitMs = Milliseconds(longest);
    if (exitFd < 0)
        waitMs = std::min(waitMs, static_cast<int>(kExitCheckStep.count()));
    if (::poll(waits.data(), waits.size(), waitMs) < 0) {
        if (errno == EINTR)
            return {};
        NoCaptchaCode(Fill(Tr("cannot read its output: {1}"), {SystemErrorText(errno)}));
    }
    HelperEvents events;
    events.woken = (waits[0].revents & POLLIN) != 0;
    events.exited = exitFd >= 0 ? (waits[1].revents & POLLIN) != 0 : system_->Exited();
    events.output = (waits[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return events;
}

std::ptrdiff_t HelperProcess::ReadSome(char* buffer, std::size_t size)
{
    if (!system_->output)
        return 0;
    for (;;) {
        const ssize_t n = ::read(system_->output.get(), buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return -1;
        if (n <= 0) {
            system_->output.reset();
            return 0;
        }
        return n;
    }
}

// The whole group, the command first given the chance to end on SIGTERM.
HelperEnd HelperProcess::End()
{
    if (system_->pid <= 0)
        return {};
    system_->output.reset();
    ::kill(-system_->pid, SIGTERM);
    system_->WaitForExit(std::chrono::steady_clock::now() + kTimeToEnd);
    ::kill(-system_->pid, SIGKILL);
    const int status = system_->Reap();
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

}  // namespace quellbrook::cli::platform
