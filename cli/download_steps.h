#pragma once

#include <memory>
#include <vector>

#include "cli/after_extraction_step.h"
#include "cli/run_request.h"

namespace quellbrook::cli {

// The step run.after asks for (none, the hand-off to aria2 or the built-in download). The steps
// read the run's own fields as they go, so `run` must outlive them.
std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const RunRequest& run);

}  // namespace quellbrook::cli
