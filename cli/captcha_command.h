#pragma once

#include <string>

namespace quellbrook::cli {

// Runs the user's --captcha-command through /bin/sh as `COMMAND "$@"` with the image's path as the
// one positional parameter, so the path is never part of the text the shell parses, and takes the
// first line of its standard output (at most 256 bytes; a final carriage return dropped) as the
// code. Standard input is /dev/null, standard error is the user's. An interrupt ends the command.
// Throws CliFailure of kind "no_code" when the command cannot start, fails or prints no line, and
// of kind "cancelled" on an interrupt.
std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath);

}  // namespace quellbrook::cli
