#include "cli/download_steps.h"

namespace quellbrook::cli {

// The downloads keep their files through POSIX directory descriptors; until they have a Windows
// form, the Windows build offers no download options and prints the addresses only.
bool DownloadsAvailable() { return false; }

std::optional<std::string> ReadAria2SecretFor(const Aria2Target&, const std::optional<std::string>&) { return {}; }

std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const RunRequest&) { return {}; }

}  // namespace quellbrook::cli
