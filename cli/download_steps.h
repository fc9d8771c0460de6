#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/after_extraction_step.h"
#include "cli/run_request.h"

namespace quellbrook::cli {

// aria2's RPC secret for the run: from target.secretFile when it names one, else the variable as
// main took it out of the environment. Throws CliFailure of kind "usage" when the file cannot be
// read, so that the parse refuses the run before anything is sent.
std::optional<std::string> ReadAria2SecretFor(const Aria2Target& target, const std::optional<std::string>& variable);

// The step run.after asks for (none, the hand-off to aria2 or the built-in download). The steps
// read the run's own fields as they go, so `run` must outlive them.
std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const RunRequest& run);

}  // namespace quellbrook::cli
