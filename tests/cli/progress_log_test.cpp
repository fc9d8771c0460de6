// ProgressLog: the lines a download leaves in a log where no status line can be drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_log.h"

namespace quellbrook::cli {
namespace {

using namespace std::chrono_literals;
using download::DownloadProgress;

// Sizes in the cases are multiples of this, so 100 * kMiB is shown as "100.0 MiB".
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// Builds one report; only the end case passes finished, so every other report is one taken midway
// through a download.
DownloadProgress At(std::uint64_t received, std::optional<std::uint64_t> total, std::chrono::milliseconds elapsed,
                    bool finished = false)
{
    DownloadProgress progress;
    progress.received = received;
    progress.total = total;
    progress.elapsed = elapsed;
    progress.finished = finished;
    return progress;
}

// One fresh log is fed the reports in order and must give exactly these lines, no more and no
// fewer.
struct LogCase {
    const char* name;
    std::vector<DownloadProgress> reports;
    std::vector<std::string> lines;
};

TEST(ProgressLogTest, WritesALineAtEachTenthAtLeastEveryFewSecondsAndAtTheEnd)
{
    // In the first case, 1 MiB of 100 MiB after 100 ms gives "1 %" at 1 MiB / 0.1 s = 10 MiB/s.
    // The reports at 2 and 9 MiB pass no tenth and write nothing, 10 MiB reaches one, and 35 MiB
    // passes 30 %. In the slow case, 2 MiB over 5 s is 419430.4 B/s, shown as 409.6 KiB/s.
    const std::vector<LogCase> cases = {
        {"a line at the first bytes, then one at each tenth passed, however many reports come between",
         {At(kMiB, 100 * kMiB, 100ms), At(2 * kMiB, 100 * kMiB, 200ms), At(9 * kMiB, 100 * kMiB, 900ms),
          At(10 * kMiB, 100 * kMiB, 1000ms), At(15 * kMiB, 100 * kMiB, 1500ms), At(35 * kMiB, 100 * kMiB, 3500ms)},
         {"f.zip: 1 % of 100.0 MiB, 10.0 MiB/s", "f.zip: 10 % of 100.0 MiB, 10.0 MiB/s",
          "f.zip: 35 % of 100.0 MiB, 10.0 MiB/s"}},
        {"a slow download still writes every few seconds",
         {At(0, 100 * kMiB, 0ms), At(kMiB, 100 * kMiB, 4999ms), At(2 * kMiB, 100 * kMiB, 5000ms),
          At(3 * kMiB, 100 * kMiB, 9000ms), At(4 * kMiB, 100 * kMiB, 10000ms)},
         {"f.zip: 0 % of 100.0 MiB, 0 B/s", "f.zip: 2 % of 100.0 MiB, 409.6 KiB/s",
          "f.zip: 4 % of 100.0 MiB, 409.6 KiB/s"}},
        {"no length: the bytes so far, every few seconds",
         {At(kMiB, std::nullopt, 1000ms), At(50 * kMiB, std::nullopt, 3000ms), At(60 * kMiB, std::nullopt, 6000ms)},
         {"f.zip: 1.0 MiB so far, 1.0 MiB/s", "f.zip: 60.0 MiB so far, 10.0 MiB/s"}},
        {"the end, with the time taken",
         {At(100 * kMiB, 100 * kMiB, 10000ms), At(100 * kMiB, 100 * kMiB, 10000ms, true)},
         {"f.zip: 100 % of 100.0 MiB, 10.0 MiB/s", "f.zip: done, 100.0 MiB in 0:10 (10.0 MiB/s)"}},
        {"a length the body passes does not go past 100 %",
         {At(200 * kMiB, 100 * kMiB, 1000ms)},
         {"f.zip: 100 % of 100.0 MiB, 200.0 MiB/s"}},
    };
    for (const LogCase& c : cases) {
        ProgressLog log("f.zip");
        std::vector<std::string> lines;
        for (const DownloadProgress& report : c.reports) {
            // An empty optional means no line is due for this report.
            if (const auto line = log.Line(report))
                lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(ProgressLogTest, TheRateCountsOnlyWhatThisRunFetched)
{
    ProgressLog log("f.zip");
    // Of the 60 MiB received, 50 MiB came before this run, so the rate is 10 MiB over 1 s while
    // the percentage still counts all 60 MiB.
    DownloadProgress resumed = At(60 * kMiB, 100 * kMiB, 1000ms);
    resumed.resumedFrom = 50 * kMiB;
    EXPECT_EQ(log.Line(resumed), "f.zip: 60 % of 100.0 MiB, 10.0 MiB/s");
}

}  // namespace
}  // namespace quellbrook::cli
