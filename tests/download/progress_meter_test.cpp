#include "cli/download/progress_meter.h"

#include <thread>

#include <gtest/gtest.h>

namespace quellbrook::download {
namespace {

using namespace std::chrono_literals;

DownloadProgress Progress(std::uint64_t received, std::optional<std::uint64_t> total, bool finished = false)
{
    DownloadProgress progress;
    progress.received = received;
    progress.total = total;
    progress.elapsed = 16s;
    progress.finished = finished;
    return progress;
}

DownloadProgress Over(DownloadProgress progress, int connections)
{
    progress.connections = connections;
    return progress;
}

TEST(ProgressLine, ShowsPercentageBarBytesRateAndTimeLeft)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
    struct Case {
        DownloadProgress progress;
        double rate;
        std::size_t width;
        std::string expected;
    };
    const Case cases[] = {
        {Progress(12 * kMiB + kMiB / 4, 30 * kMiB), 1.5 * kMiB, 79,
         " 40% [###########..................]  12.2 MiB / 30.0 MiB  1.5 MiB/s  0:12 left"},
        {Progress(0, 30 * kMiB), 0.0, 79, "  0% [..............................]  0 B / 30.0 MiB  0 B/s  --:-- left"},
        {Progress(30 * kMiB, 30 * kMiB, true), 1.875 * kMiB, 79,
         "100% [##############################]  30.0 MiB / 30.0 MiB  1.9 MiB/s  in 0:16"},
        {Progress(kMiB, 4000 * kMiB), 1024.0, 79,
         "  0% [.........................]  1.0 MiB / 3.9 GiB  1.0 KiB/s  1137:29:36 left"},
        // Too narrow for a bar: the figures alone, cut to the width.
        {Progress(512, 1024), 100.0, 40, " 50% 512 B / 1.0 KiB  100 B/s  0:06 left"},
        {Progress(512, 1024), 100.0, 20, " 50% 512 B / 1.0 KiB"},
        // A server that announced no length: bytes and rate only.
        {Progress(5 * kMiB, std::nullopt), 2.0 * kMiB, 79, "5.0 MiB  2.0 MiB/s"},
        {Progress(5 * kMiB, std::nullopt, true), 2.0 * kMiB, 79, "5.0 MiB  2.0 MiB/s  in 0:16"},
        // Over several connections: how many carry it now.
        {Over(Progress(12 * kMiB + kMiB / 4, 30 * kMiB), 4), 6.0 * kMiB, 79,
         " 40% [########.............]  12.2 MiB / 30.0 MiB  6.0 MiB/s  4 conn  0:03 left"},
        {Over(Progress(5 * kMiB, std::nullopt), 3), 2.0 * kMiB, 79, "5.0 MiB  2.0 MiB/s  3 conn"},
    };
    for (const Case& c : cases) {
        const std::string line = ProgressLine(c.progress, c.rate, c.width);
        EXPECT_EQ(line, c.expected);
        EXPECT_LE(line.size(), c.width);
    }
}

TEST(ProgressMeter, DrawsAFewTimesASecondAndAlwaysTheFinishedLine)
{
    ProgressMeter meter;
    EXPECT_TRUE(meter.Line(Progress(10, 100), 79).has_value());
    EXPECT_FALSE(meter.Line(Progress(20, 100), 79).has_value());  // a moment later: not yet
    const auto finished = meter.Line(Progress(100, 100, true), 79);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->starts_with("100% ")) << *finished;
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(meter.Line(Progress(30, 100), 79).has_value());
}

}  // namespace
}  // namespace quellbrook::download
