#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/download/file_download.h"

namespace quellbrook::cli {

// How long a log goes without a line while a download runs slowly or has no known length.
inline constexpr std::chrono::seconds kProgressLogEvery{5};

// A download's progress for a log, where no status line can be drawn (standard error piped or
// written to a file), as wget writes it there: a line when the download's first bytes come, at
// each tenth of the file passed, at least every kProgressLogEvery of the download's own time,
// and at its end. Each line is short and whole; the name must already be safe to show.
class ProgressLog {
public:
    explicit ProgressLog(std::string shownName) : name_(std::move(shownName)) {}

    std::optional<std::string> Line(const download::DownloadProgress& progress);

private:
    std::string name_;
    int lastTenth_ = -1;
    std::optional<std::chrono::steady_clock::duration> lastAt_;
};

}  // namespace quellbrook::cli
