#include "cli/download/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quellbrook::download {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// The rate is the average over this much recent time, so a burst or a pause does not swing the
// time left from one draw to the next.
constexpr auto kRateWindow = std::chrono::seconds(5);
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
    std::string rate = ByteCountText(static_cast<std::uint64_t>(std::max(bytesPerSecond, 0.0))) + "/s";
    // Over several connections the line says how many carry the file now.
    if (progress.connections > 1 && !progress.finished)
        rate += "  " + std::to_string(progress.connections) + " conn";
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

double ProgressMeter::Rate(const DownloadProgress& progress, Clock::time_point now)
{
    if (progress.finished) {
        const double seconds = std::chrono::duration<double>(progress.elapsed).count();
        return seconds > 0 ? static_cast<double>(progress.received - progress.resumedFrom) / seconds : 0.0;
    }
    samples_.emplace_back(now, progress.received);
    while (samples_.size() > 2 && now - samples_[1].first > kRateWindow)
        samples_.pop_front();
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    if (seconds < 0.2 || progress.received < samples_.front().second)
        return 0.0;
    return static_cast<double>(progress.received - samples_.front().second) / seconds;
}

std::optional<std::string> ProgressMeter::Line(const DownloadProgress& progress, std::size_t width)
{
    const Clock::time_point now = Clock::now();
    const double rate = Rate(progress, now);
    if (!progress.finished && drawn_ && now - lastDrawn_ < kRedrawEvery)
        return std::nullopt;
    drawn_ = true;
    lastDrawn_ = now;
    return ProgressLine(progress, rate, width);
}

}  // namespace quellbrook::download
