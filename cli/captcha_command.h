#pragma once

#include <chrono>
#include <string>

namespace quellbrook::cli {

// Runs the user's --captcha-command through /bin/sh as `COMMAND "$@"` with the image's path as the
// one positional parameter, so the path is never part of the text the shell parses, in a process
// group of its own, and takes the first line of its standard output (a final carriage return
// dropped) as the code. Standard input is /dev/null, standard error is the user's. As soon as the
// line has come or the command has exited, the whole group is ended (whatever the command left
// running goes with it) and nothing more is read; a command that exits without ending its line
// gives what it printed. The run stopping (wakeFd readable, -1 for none) ends the group too.
// Throws CliFailure of kind "no_code" when the command cannot start, fails or prints no line,
// prints 256 bytes without ending a line, or gives no line within `timeout`; of kind "cancelled"
// when the run stops.
std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath, int wakeFd,
                              std::chrono::seconds timeout);

}  // namespace quellbrook::cli
