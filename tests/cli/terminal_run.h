#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/unique_fd.h"

namespace quellbrook::testing_support {

// Reads a pseudo-terminal's master side onto the end of screen until screen, from offset `from` on,
// holds `needle` (true), or the time is up or the terminal closes (false).
bool ReadTerminalUntil(int master, std::string& screen, std::string_view needle, std::size_t from,
                       std::chrono::milliseconds limit);

// quellbrook-cli with a pseudo-terminal of 100 by 30 as its controlling terminal, standard input
// and outputs, and the environment of CliProcess; killed if still running when destroyed. With a
// shell command line, /bin/sh runs that with the executable as "$0" and the arguments as "$@"
// (`"$0" "$@" | cat` pipes its standard output through cat onto the same terminal).
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                const std::string& shellCommand = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads until the screen's text holds `needle` (true) or the time is up or the terminal closes.
    bool ReadUntil(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads until the program closes the terminal, for at most `limit`.
    void ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends the keys as if typed.
    void Type(std::string_view keys);
    // The exit status, or 128 + the signal that ended it.
    int Wait();

    const std::string& screen() const { return screen_; }
    // The screen's lines as a terminal shows them: carriage returns go back to the start of the
    // line, erase-line sequences take what follows away, other sequences are left out.
    std::vector<std::string> VisibleLines() const;

private:
    pid_t pid_ = -1;
    UniqueFd master_;
    std::string screen_;
};

}  // namespace quellbrook::testing_support
