/*
 * Decides which progress reports become log lines. Line keeps the highest tenth already reported
 * and the elapsed time of the last line, and it lets a report through at a new tenth or once
 * kProgressLogEvery has passed. A finished download always gives a line. RateText averages only
 * the bytes fetched in this run.
 */
#include "cli/progress_log.h"

#include <algorithm>

#include "cli/download/progress_meter.h"
#include "cli/translation.h"

namespace quellbrook::cli {
namespace {

std::string RateText(const download::DownloadProgress& progress)
{
    const double seconds = std::chrono::duration<double>(progress.elapsed).count();
    // Bytes resumed from before are left out, and the min keeps the subtraction from wrapping: 300
    // received after resuming from 100 counts 200.
    const std::uint64_t fetched = progress.received - std::min(progress.resumedFrom, progress.received);
    const double rate = seconds > 0 ? static_cast<double>(fetched) / seconds : 0.0;
    return download::ByteCountText(static_cast<std::uint64_t>(rate)) + "/s";
}

}  // namespace

std::optional<std::string> ProgressLog::Line(const download::DownloadProgress& progress)
{
    if (progress.finished) {
        return Fill(Tr("{1}: done, {2} in {3} ({4})"),
                    {name_, download::ByteCountText(progress.received),
                     download::DurationText(std::chrono::duration_cast<std::chrono::seconds>(progress.elapsed)),
                     RateText(progress)});
    }
    int percent = -1;
    if (progress.total && *progress.total > 0)
        percent = static_cast<int>(static_cast<double>(std::min(progress.received, *progress.total)) * 100.0 /
                                   static_cast<double>(*progress.total));
    // An unknown total gives percent -1 and tenth 0, which never counts as new because of the
    // percent test. At 57 %, the tenth is 5, new only if the last line was below 50 %.
    const int tenth = percent / 10;
    const bool newTenth = percent >= 0 && tenth > lastTenth_;
    // lastAt_ starts empty, so the first report always makes a line.
    const bool due = !lastAt_ || progress.elapsed - *lastAt_ >= kProgressLogEvery;
    if (!newTenth && !due)
        return std::nullopt;
    lastTenth_ = std::max(lastTenth_, tenth);
    lastAt_ = progress.elapsed;
    if (percent < 0)
        return Fill(Tr("{1}: {2} so far, {3}"),
                    {name_, download::ByteCountText(progress.received), RateText(progress)});
    // xgettext:no-c-format
    return Fill(Tr("{1}: {2} % of {3}, {4}"),
                {name_, std::to_string(percent), download::ByteCountText(*progress.total), RateText(progress)});
}

}  // namespace quellbrook::cli
