#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quellbrook::cli::platform {

// How a helper program ended: its exit status, or (POSIX only) the signal that ended it.
struct HelperEnd {
    bool signalled = false;
    long long number = 0;
};

// What a wait on a helper saw; any of them may be set at once, none when the time was up.
struct HelperEvents {
    bool woken = false;   // the run is stopping
    bool output = false;  // its output has bytes, or has been closed
    bool exited = false;
};

// One run of the user's --captcha-command, with everything it starts: on POSIX through /bin/sh
// as `COMMAND "$@"` in a process group of its own, on Windows through cmd.exe in a job object.
// Either way the picture's path reaches the command as one argument that the shell never parses.
// Its standard input is empty and its standard error the user's; its standard output is read here.
// Whatever path leaves, the destructor ends the helper and all it started. Throws CliFailure
// (NoCode) when it cannot start.
class HelperProcess {
public:
    HelperProcess(const std::string& command, const std::string& picturePath);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Waits at most `longest` for the run to stop (wakeFd readable; -1 for none), for output
    // (until it has ended), or for the helper's exit. Throws CliFailure (NoCode) when waiting fails.
    HelperEvents Wait(int wakeFd, std::chrono::steady_clock::duration longest);

    // Hands what the helper's output holds now to `take`, without waiting, until `take` says it
    // wants no more (false). False once the output has ended.
    template <typename Take>
    bool ReadAvailable(Take&& take)
    {
        for (;;) {
            char buffer[512];
            const std::ptrdiff_t n = ReadSome(buffer, sizeof buffer);
            if (n < 0)
                return true;
            if (n == 0)
                return false;
            if (!take(std::string_view(buffer, static_cast<std::size_t>(n))))
                return true;
        }
    }

    // Ends the helper and everything it started, the helper first given a short while to end by
    // itself; gives how it ended (its own exit status when it had exited already).
    HelperEnd End();

private:
    // Bytes read without waiting; 0 at the end of the output, -1 when nothing is there yet.
    std::ptrdiff_t ReadSome(char* buffer, std::size_t size);

    struct System;
    std::unique_ptr<System> system_;
};

}  // namespace quellbrook::cli::platform
