#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/after_extraction_step.h"

namespace quellbrook::cli {

// What the download options ask for, as the option parser checked it.
struct DownloadPlan {
    enum class Kind { None, Aria2, BuiltIn };
    Kind kind = Kind::None;
    std::string aria2Address;  // aria2's JSON-RPC address
    std::optional<std::string> aria2SecretFile;
    std::optional<std::string> aria2SecretVariable;  // QUELLBROOK_ARIA2_SECRET as main took it
    std::optional<std::string> directory;            // where the files go; the built-in download needs one
};

// False where this build has no downloads (Windows, for now): the options are then not offered.
bool DownloadsAvailable();

// The step the plan asks for (none, the hand-off to aria2 or the built-in download), with the
// aria2 secret read once up front. Throws CliFailure of kind "usage" when the secret cannot be read.
std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const DownloadPlan& plan);

}  // namespace quellbrook::cli
