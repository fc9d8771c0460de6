#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "cli/download/file_download.h"

namespace quellbrook::download {

// "12.3 MiB": binary units, one decimal from KiB on.
std::string ByteCountText(std::uint64_t bytes);
// "0:09", "12:34", "1:02:03".
std::string DurationText(std::chrono::seconds duration);

// One line of at most width columns: percentage, bar, bytes, rate and time left when the total is
// known; bytes and rate when it is not; the connections in use when there are several. The finished line gives the
// average rate and the time taken.
std::string ProgressLine(const DownloadProgress& progress, double bytesPerSecond, std::size_t width);

// Turns the progress reports of one download into the lines to show, a few times a second, with
// the rate averaged over the last seconds so that the time left does not swing from draw to draw.
class ProgressMeter {
public:
    // The line to show now, or nothing while the last one is recent; the finished report always
    // gives one.
    std::optional<std::string> Line(const DownloadProgress& progress, std::size_t width);

private:
    using Clock = std::chrono::steady_clock;
    double Rate(const DownloadProgress& progress, Clock::time_point now);

    bool drawn_ = false;
    Clock::time_point lastDrawn_{};
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace quellbrook::download
