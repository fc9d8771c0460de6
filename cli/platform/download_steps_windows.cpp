#include "cli/download_steps.h"

namespace quellbrook::cli {

// The downloads keep their files through POSIX directory descriptors; until they have a Windows
// form, the Windows build offers no download options and prints the addresses only.
void AddDownloadOptions(CLI::App&, DownloadLine&) {}

std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const DownloadLine&) { return {}; }

}  // namespace quellbrook::cli
