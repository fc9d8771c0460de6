#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/after_extraction_step.h"
#include "cli/console.h"
#include "cli/terminal_picture.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

struct RunSettings {
    std::optional<std::string> server;  // checked: scheme and host; none: each share page's own
    TransferLimits limits;
    int jobs = 4;   // shares analysed at once
    int tries = 3;  // codes asked per share
    std::optional<std::string> code;
    std::optional<std::string> captchaCommand;
    std::optional<std::string> captchaFile;
    bool json = false;
    PictureChoice picture;
};

// Every share, each in an ExtractionSession and a private temporary directory of its own: pages
// and images are fetched up front, `jobs` at a time; codes are asked in input order, each post
// goes out as soon as its code is there while the next picture is already shown; a code that
// brings no address gets a fresh picture, up to `tries`. Results are written in input order as
// they complete. Gives the exit status: 0 when every share gave its plain address, 1 otherwise,
// 128 + the signal's number after an interrupt.
int RunShares(const std::vector<std::string>& addresses, const RunSettings& settings,
              const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console);

}  // namespace quellbrook::cli
