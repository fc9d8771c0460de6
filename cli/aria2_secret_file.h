#pragma once

#include <optional>
#include <string>

namespace quellbrook::cli {

// aria2's RPC secret: the first line of the file when one is named, else the value of
// QUELLBROOK_ARIA2_SECRET (which main takes out of the environment at start, so the helper
// programs never inherit it) unless empty, else none. Never taken from the command line, where ps
// would show it to every user. The file is held to platform::ReadOwnFile's rules, so a FIFO or a
// device is refused rather than waited on. Throws CliFailure of kind Usage naming the file,
// never its content.
std::optional<std::string> ReadAria2Secret(const std::optional<std::string>& secretFile,
                                           const std::optional<std::string>& fromEnvironment);

}  // namespace quellbrook::cli
