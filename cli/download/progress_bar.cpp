#include "cli/download/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace quellbrook::download {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// The rate is the average over this much recent time, so a burst or a pause does not swing the
// time left from one draw to the next.
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kNarrowestBar = 10;
constexpr std::size_t kWidestBar = 30;

std::string OneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Fit(std::string line, std::size_t width)
{
    if (line.size() > width)
        line.resize(width);
    return line;
}

}  // namespace

std::string ByteCountText(std::uint64_t bytes)
{
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return OneDecimal(value) + " " + kUnits[unit];
}

std::string DurationText(std::chrono::seconds duration)
{
    const long long total = std::max<long long>(duration.count(), 0);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}

std::string ProgressLine(const DownloadProgress& progress, double bytesPerSecond, std::size_t width)
{
    const std::string rate = ByteCountText(static_cast<std::uint64_t>(std::max(bytesPerSecond, 0.0))) + "/s";
    if (!progress.total) {
        std::string line = ByteCountText(progress.received) + "  " + rate;
        if (progress.finished)
            line += "  in " + DurationText(std::chrono::duration_cast<std::chrono::seconds>(progress.elapsed));
        return Fit(line, width);
    }

    const std::uint64_t total = *progress.total;
    const std::uint64_t received = std::min(progress.received, total);
    const double fraction = total == 0 ? 1.0 : static_cast<double>(received) / static_cast<double>(total);
    const int percent = static_cast<int>(std::floor(fraction * 100.0));

    std::string tail = "  " + ByteCountText(received) + " / " + ByteCountText(total) + "  " + rate + "  ";
    if (progress.finished) {
        tail += "in " + DurationText(std::chrono::duration_cast<std::chrono::seconds>(progress.elapsed));
    } else if (bytesPerSecond >= 1.0) {
        const double left = static_cast<double>(total - received) / bytesPerSecond;
        tail += DurationText(std::chrono::seconds(static_cast<long long>(std::ceil(std::min(left, 1e9))))) + " left";
    } else {
        tail += "--:-- left";
    }

    char head[8];
    std::snprintf(head, sizeof head, "%3d%% ", percent);
    const std::size_t fixed = std::string_view(head).size() + 2 + tail.size();
    if (width < fixed + kNarrowestBar)
        return Fit(std::string(head) + tail.substr(2), width);
    const std::size_t barWidth = std::min(width - fixed, kWidestBar);
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
    return std::string(head) + "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
}

TerminalProgress::TerminalProgress(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

TerminalProgress::~TerminalProgress()
{
    if (lineOpen_)
        Write("\n");
}

std::size_t TerminalProgress::Width() const
{
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return kDefaultWidth - 1;
    // One column short of the edge: a line that fills it would wrap on some terminals, and then
    // the carriage return no longer goes back to its start.
    return static_cast<std::size_t>(size.ws_col) - 1;
}

void TerminalProgress::Write(const std::string& text) const
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a progress line is not worth failing a download for
        done += static_cast<std::size_t>(written);
    }
}

double TerminalProgress::Rate(const DownloadProgress& progress)
{
    const Clock::time_point now = Clock::now();
    samples_.emplace_back(now, progress.received);
    while (samples_.size() > 2 && now - samples_[1].first > kRateWindow)
        samples_.pop_front();
    if (progress.finished) {
        const double seconds = std::chrono::duration<double>(progress.elapsed).count();
        return seconds > 0 ? static_cast<double>(progress.received - progress.resumedFrom) / seconds : 0.0;
    }
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    if (seconds < 0.2 || progress.received < samples_.front().second)
        return 0.0;
    return static_cast<double>(progress.received - samples_.front().second) / seconds;
}

void TerminalProgress::Update(const DownloadProgress& progress)
{
    if (!terminal_)
        return;
    const double rate = Rate(progress);
    const Clock::time_point now = Clock::now();
    if (!progress.finished && lineOpen_ && now - lastDrawn_ < kRedrawEvery)
        return;
    lastDrawn_ = now;
    // Back to the line's start, the new text, then clear what a longer earlier text left.
    Write("\r" + ProgressLine(progress, rate, Width()) + "\x1b[K" + (progress.finished ? "\n" : ""));
    lineOpen_ = !progress.finished;
}

}  // namespace quellbrook::download
