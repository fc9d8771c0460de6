/*
 * Runs the command-line program as a child on a pseudo-terminal of 100 columns by 30 rows and lets
 * a test type into it, read what it draws and collect its exit status. Everything read is appended
 * to one screen string that ReadUntil searches and VisibleLines replays into lines. Without a call
 * to Wait, the destructor kills the child.
 */
#include "terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "cli_process.h"

namespace quellbrook::testing_support {

TerminalRun::TerminalRun(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& shellCommand)
{
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), QUELLBROOK_CLI_PATH);
    // With a shell command, the command runs under /bin/sh -c, with the program's path as $0 and
    // the arguments as $1 onward.
    if (!shellCommand.empty())
        argv.insert(argv.begin(), {"/bin/sh", "-c", shellCommand});
    std::vector<std::string> envp = ChildEnvironment(environment);
    std::vector<char*> argvPointers, envpPointers;
    for (std::string& a : argv)
        argvPointers.push_back(a.data());
    // execve needs both lists null-terminated; the pointers stay valid because argv and envp are
    // not changed after this.
    argvPointers.push_back(nullptr);
    for (std::string& e : envp)
        envpPointers.push_back(e.data());
    envpPointers.push_back(nullptr);

    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, &size);
    // In the child the pseudo-terminal is already its standard input, output and error; exit
    // status 127 marks a failed exec.
    if (pid_ == 0) {
        ::execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        ::_exit(127);
    }
    master_.reset(master);
}

TerminalRun::~TerminalRun()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ReadTerminalUntil(int master, std::string& screen, std::string_view needle, std::size_t from,
                       std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (screen.find(needle, std::min(from, screen.size())) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{master, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // A read of zero or an error, as when the child has closed its side, ends the wait unmet.
        if (n <= 0)
            return false;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool TerminalRun::ReadUntil(std::string_view needle, std::chrono::milliseconds limit)
{
    return ReadTerminalUntil(master_.get(), screen_, needle, 0, limit);
}

// The needle never appears, so this reads until the child's side closes or the limit passes.
void TerminalRun::ReadToEnd(std::chrono::milliseconds limit) { ReadUntil("\x01never\x01", limit); }

void TerminalRun::Type(std::string_view keys)
{
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int TerminalRun::Wait()
{
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal reports 128 plus the signal's number, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Replays the screen as a terminal would: a line feed starts a new line, a carriage return goes
// back to column 0 so later text overwrites, and other bytes write at the column.
std::vector<std::string> TerminalRun::VisibleLines() const
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < screen_.size(); ++i) {
        const char c = screen_[i];
        std::string& line = lines.back();
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && i + 1 < screen_.size() && screen_[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < screen_.size() && !(screen_[end] >= 0x40 && screen_[end] <= 0x7e))
                ++end;
            // Only erase-in-line is acted on, cutting the line at the column; other sequences are
            // dropped.
            if (end < screen_.size() && screen_[end] == 'K')
                line.resize(std::min(line.size(), column));
            i = end;
        } else {
            // Bytes stand for columns here: enough for telling which texts share a line.
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    return lines;
}

}  // namespace quellbrook::testing_support
