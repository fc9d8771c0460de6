#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace quellbrook::testing_support {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

using SpawnActions =
    InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = InPlaceHandle<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe MakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["no_proxy"] = "127.0.0.1,localhost,::1";
    variables["NO_PROXY"] = "127.0.0.1,localhost,::1";
    // The tests read the English messages, whatever language the machine running them speaks.
    variables["LC_ALL"] = "C.UTF-8";
    variables.erase("LANGUAGE");
    // Nor the config file of whoever runs them.
    variables["XDG_CONFIG_HOME"] = "/nonexistent/quellbrook-tests-config";
    for (const auto& [name, value] : overrides)
        variables[name] = value;
    std::vector<std::string> out;
    out.reserve(variables.size());
    for (const auto& [name, value] : variables)
        out.push_back(std::string(name).append("=").append(value));
    return out;
}

CliProcess::CliProcess(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& extraEnvironment, const std::string& stdinText,
                       const std::string& workingDirectory, const std::string& shellCommand)
{
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    Pipe err = MakePipe();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), out.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.writeEnd.get(), STDERR_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());
    SpawnAttributes attributes;
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID);

    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), QUELLBROOK_CLI_PATH);
    if (!shellCommand.empty())
        argv.insert(argv.begin(), {"/bin/sh", "-c", shellCommand});
    std::vector<std::string> envp = ChildEnvironment(extraEnvironment);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    const int error =
        posix_spawn(&pid_, argvPointers[0], actions.get(), attributes.get(), argvPointers.data(), envpPointers.data());
    if (error != 0)
        throw std::runtime_error(std::string("cannot start quellbrook-cli: ") + std::strerror(error));
    out_ = std::move(out.readEnd);
    err_ = std::move(err.readEnd);
    // Small inputs fit the pipe; the child reads them whole before it starts its work.
    std::thread([fd = std::move(in.writeEnd), text = stdinText] {
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
    }).detach();
}

CliProcess::~CliProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

CliResult CliProcess::Wait(std::chrono::milliseconds limit)
{
    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = static_cast<bool>(out_), errOpen = true;
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waits[2] = {{outOpen ? out_.get() : -1, POLLIN, 0}, {errOpen ? err_.get() : -1, POLLIN, 0}};
        if (::poll(waits, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (waits[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(waits[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (outOpen || errOpen) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return result;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string CliProcess::ReadLineAndCloseOutput(std::chrono::milliseconds limit)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!line.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{out_.get(), POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char c = 0;
        if (::read(out_.get(), &c, 1) != 1)
            break;
        line += c;
    }
    out_.reset();
    return line;
}

CliResult RunCli(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
                 const std::string& stdinText, const std::string& workingDirectory, const std::string& shellCommand)
{
    CliProcess process(arguments, extraEnvironment, stdinText, workingDirectory, shellCommand);
    return process.Wait();
}

TemporaryDirectory::TemporaryDirectory(const std::string& nameStart)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (nameStart + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryDirectory::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace quellbrook::testing_support
