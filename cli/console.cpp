#include "cli/console.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cli/platform/system.h"
#include "cli/write_all.h"

namespace quellbrook::cli {
namespace {

constexpr std::size_t kLongestAnswer = 256;
constexpr std::chrono::milliseconds kSpinnerStep{100};
constexpr std::array<std::string_view, 10> kSpinnerFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

bool IsDumbTerminal()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

}  // namespace

Console::Console()
    : terminal_(platform::OpenTerminal()),
      stdoutIsTerminal_(platform::IsTerminal(STDOUT_FILENO)),
      spinnerWanted_(platform::IsTerminal(STDERR_FILENO) && !IsDumbTerminal())
{
    if (spinnerWanted_)
        spinner_ = std::thread([this] { Spin(); });
}

Console::~Console()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ClearStatusLocked();
    }
    changed_.notify_all();
    if (spinner_.joinable())
        spinner_.join();
}

TerminalSize Console::terminalSize() const
{
    TerminalSize size;
    platform::TerminalSize(terminal_.get(), size.columns, size.rows);
    return size;
}

void Console::SetStatus(std::string text)
{
    if (!spinnerWanted_)
        return;
    std::lock_guard lock(mutex_);
    if (text == status_)
        return;
    status_ = std::move(text);
    if (status_.empty())
        ClearStatusLocked();
    else
        DrawStatusLocked();
}

void Console::ClearStatusLocked()
{
    if (!statusShown_)
        return;
    WriteAll(STDERR_FILENO, "\r\x1b[K");
    statusShown_ = false;
}

void Console::DrawStatusLocked()
{
    if (status_.empty())
        return;
    std::string line = "\r\x1b[K";
    line += kSpinnerFrames[frame_ % kSpinnerFrames.size()];
    line += ' ';
    line += status_;
    WriteAll(STDERR_FILENO, line);
    statusShown_ = true;
}

void Console::Spin()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, kSpinnerStep);
        if (stopping_)
            break;
        ++frame_;
        if (!status_.empty())
            DrawStatusLocked();
    }
}

void Console::WriteOut(std::string_view text)
{
    std::lock_guard lock(mutex_);
    const bool shared = stdoutIsTerminal_ && statusShown_;
    if (shared)
        ClearStatusLocked();
    WriteAll(STDOUT_FILENO, text);
    if (shared)
        DrawStatusLocked();
}

void Console::Note(std::string_view line)
{
    std::lock_guard lock(mutex_);
    const bool hadStatus = statusShown_;
    ClearStatusLocked();
    WriteAll(STDERR_FILENO, line);
    if (hadStatus)
        DrawStatusLocked();
}

void Console::DrawOnTerminal(std::string_view bytes)
{
    if (!hasTerminal())
        return;
    std::lock_guard lock(mutex_);
    ClearStatusLocked();
    status_.clear();
    WriteAll(platform::TerminalOutput(terminal_.get()), bytes);
}

std::optional<std::string> Console::AskLine(std::string_view prompt, int wakeFd)
{
    if (!hasTerminal())
        return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        ClearStatusLocked();
        status_.clear();
        WriteAll(platform::TerminalOutput(terminal_.get()), prompt);
    }
    std::string answer;
    for (;;) {
        if (!platform::WaitForInput(terminal_.get(), wakeFd))
            return std::nullopt;
        char buffer[128];
        const ssize_t n = ::read(terminal_.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n')
                return answer;
            if (buffer[i] == '\r')  // a Windows console ends its lines so
                continue;
            if (answer.size() < kLongestAnswer)
                answer += buffer[i];
        }
    }
}

}  // namespace quellbrook::cli
