#include "cli/captcha_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "cli/cli_failure.h"
#include "cli/interrupt.h"
#include "cli/translation.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace quellbrook::cli {
namespace {

constexpr std::size_t kLongestLine = 256;
// After the line has come, the command has this long to end before it is stopped.
constexpr std::chrono::seconds kTimeToEnd{10};

[[noreturn]] void NoCode(const std::string& why) { throw CliFailure("no_code", "--captcha-command: " + why); }

// Owns the spawned command: whatever path leaves, the child is waited for and never left behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            Reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The whole group: a shell's own children go too.
    void Stop() const { ::kill(-pid_, SIGTERM); }

    // Waits up to the limit; then stops it. Gives the wait status.
    int WaitAtMost(std::chrono::steady_clock::duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(-pid_, SIGKILL);
                status = Reap();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return status;
    }

private:
    int Reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_;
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
    // A process group of its own, so that an interrupt ends the command with everything it started.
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
        NoCode(Fill(Tr("cannot start /bin/sh: {1}"), {std::strerror(error)}));
    return pid;
}

}  // namespace

std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        NoCode(Fill(Tr("cannot make a pipe: {1}"), {std::strerror(errno)}));
    UniqueFd output(fds[0]);
    UniqueFd childEnd(fds[1]);

    Child child(Spawn(command, imagePath, childEnd.get(), output.get()));
    childEnd.reset();

    Interrupt* interrupt = Interrupt::Installed();
    const Interrupt::Registration stopOnInterrupt =
        interrupt ? interrupt->OnInterrupt([pid = child.pid()] { ::kill(-pid, SIGTERM); }) : Interrupt::Registration();
    const int wakeFd = interrupt ? interrupt->wakeFd() : -1;

    std::string line;
    bool complete = false;
    while (!complete) {
        std::array<pollfd, 2> waits{{{output.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}}};
        if (::poll(waits.data(), wakeFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            NoCode(Fill(Tr("cannot read its output: {1}"), {std::strerror(errno)}));
        }
        if (wakeFd >= 0 && (waits[1].revents & POLLIN) != 0) {
            child.Stop();
            throw CliFailure("cancelled", Tr("Interrupted"));
        }
        char buffer[256];
        const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !complete; ++i) {
            if (buffer[i] == '\n')
                complete = true;
            else if (line.size() < kLongestLine)
                line += buffer[i];
        }
    }
    output.reset();

    const int status = child.WaitAtMost(kTimeToEnd);
    if (interrupt && interrupt->requested())
        throw CliFailure("cancelled", Tr("Interrupted"));
    if (WIFSIGNALED(status) && !complete)
        NoCode(Fill(Tr("the command was ended by signal {1}"), {std::to_string(WTERMSIG(status))}));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        NoCode(Fill(Tr("the command exited with status {1}"), {std::to_string(WEXITSTATUS(status))}));
    if (line.ends_with('\r'))
        line.pop_back();
    if (!complete && line.empty())
        NoCode(Tr("the command printed no code"));
    return line;
}

}  // namespace quellbrook::cli
