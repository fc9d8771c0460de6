#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "cli/download/file_download.h"

namespace quellbrook::download {

// "12.3 MiB": binary units, one decimal from KiB on.
std::string ByteCountText(std::uint64_t bytes);
// "0:09", "12:34", "1:02:03".
std::string DurationText(std::chrono::seconds duration);

// One line of at most width columns: percentage, bar, bytes, rate and time left when the total is
// known; bytes and rate when it is not. The finished line gives the average rate and the time taken.
std::string ProgressLine(const DownloadProgress& progress, double bytesPerSecond, std::size_t width);

// Draws the progress of one download on a terminal as one line that updates in place, a few times
// a second; on anything that is not a terminal it draws nothing.
class TerminalProgress {
public:
    explicit TerminalProgress(int fd);
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    // Ends an unfinished line, so what comes next starts on a line of its own.
    ~TerminalProgress();

    bool drawing() const { return terminal_; }
    void Update(const DownloadProgress& progress);

private:
    using Clock = std::chrono::steady_clock;
    double Rate(const DownloadProgress& progress);
    std::size_t Width() const;
    void Write(const std::string& text) const;

    int fd_;
    bool terminal_;
    bool lineOpen_ = false;
    Clock::time_point lastDrawn_{};
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace quellbrook::download
