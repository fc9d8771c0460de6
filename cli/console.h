#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "workflow/unique_fd.h"

namespace quellbrook::cli {

// The columns and rows of a terminal.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// Where the command line writes and asks: results on standard output, notes and the spinner on
// standard error, pictures and prompts on the controlling terminal (/dev/tty) so standard output
// can be piped. One lock keeps the writers of all three from tearing each other's lines.
class Console {
public:
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The controlling terminal could be opened.
    bool hasTerminal() const { return terminal_.get() >= 0; }
    TerminalSize terminalSize() const;
    bool standardOutputIsTerminal() const { return stdoutIsTerminal_; }

    // A one-line status with a spinner on standard error while it is a terminal; nothing otherwise.
    // The text must already be safe to show. An empty text takes the line away.
    void SetStatus(std::string text);

    void WriteOut(std::string_view text);
    // A line of its own on standard error; the status line is put back after it.
    void Note(std::string_view line);
    // Straight to the terminal (a picture), when there is one.
    void DrawOnTerminal(std::string_view bytes);
    // Shows the prompt on the terminal and reads one line (without its end, at most 256 bytes
    // kept). Nothing when there is no terminal, at its end (Ctrl-D), or when wakeFd becomes
    // readable first (an interrupt).
    std::optional<std::string> AskLine(std::string_view prompt, int wakeFd);

private:
    void Spin();
    void ClearStatusLocked();
    void DrawStatusLocked();

    UniqueFd terminal_;
    bool stdoutIsTerminal_ = false;
    bool spinnerWanted_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string status_;
    bool statusShown_ = false;
    std::size_t frame_ = 0;
    bool stopping_ = false;
    std::thread spinner_;
};

}  // namespace quellbrook::cli
