#pragma once

#include <optional>
#include <string>

namespace quellbrook::download {

inline constexpr const char* kAria2SecretVariable = "QUELLBROOK_ARIA2_SECRET";

// aria2's RPC secret: the first line of the file when one is named (a pipe such as
// <(pass show aria2) works too), else the value of kAria2SecretVariable (which main takes out of
// the environment at start, so the helper programs never inherit it) unless empty, else none.
// Never taken from the command line, where ps would show it to every user; a failure names the
// file, never its content.
std::optional<std::string> ReadAria2Secret(const std::optional<std::string>& secretFile,
                                           const std::optional<std::string>& fromEnvironment);

}  // namespace quellbrook::download
