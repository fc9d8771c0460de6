#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/after_extraction_step.h"
#include "cli/run_request.h"

namespace quellbrook::cli {

// The step run.after asks for (none, the hand-off to aria2 or the built-in download). The steps
// read the run's own fields as they go, so `run` must outlive them.
std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const RunRequest& run);

// What the rules of a page's file name make of a name the user chose (-o NAME) for the step
// `after` (aria2 or the built-in download): the parse takes only a name they keep as it is.
std::string ChosenFileName(AfterExtraction after, std::string_view chosen);

}  // namespace quellbrook::cli
