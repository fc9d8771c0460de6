#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/after_extraction_step.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quellbrook::cli {

// The download options, as typed.
struct DownloadLine {
    CLI::Option* aria2 = nullptr;  // --aria2 [URL]
    std::string aria2Address;      // empty: the default
    std::optional<std::string> aria2SecretFile;
    std::optional<std::string> dir;   // aria2's download directory
    CLI::Option* download = nullptr;  // --download [DIR]
    std::string downloadDirectory;    // empty: the current directory
};

void AddDownloadOptions(CLI::App& app, DownloadLine& line);

// The step the options ask for (none, the hand-off to aria2 or the built-in download), with the
// aria2 secret read once up front. Throws CliFailure of kind "usage" for options that make no
// sense together, an optional value that swallowed a share's address, or a secret file that
// cannot be read.
std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const DownloadLine& line);

}  // namespace quellbrook::cli
