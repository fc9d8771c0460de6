#pragma once

#include <chrono>
#include <string>

namespace quellbrook::cli {

// Runs the user's --captcha-command with the image's path as its last argument, never part of the
// text the shell parses (platform::HelperProcess: /bin/sh and a process group on POSIX, cmd.exe and
// a job object on Windows), and takes the first line of its standard output (a final carriage
// return dropped) as the code. Standard input is empty, standard error is the user's. As soon as
// the line has come or the command has exited, the helper is ended with everything it started and
// nothing more is read; a command that exits without ending its line
// gives what it printed. The run stopping (wakeFd readable, -1 for none) ends them too.
// Throws CliFailure of kind NoCode when the command cannot start, fails or prints no line,
// prints 256 bytes without ending a line, or gives no line within `timeout`; a WorkflowError of kind
// Cancelled when the run stops.
std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath, int wakeFd,
                              std::chrono::seconds timeout);

// The CliFailure (NoCode) of a --captcha-command that gave no code, saying why.
[[noreturn]] void NoCaptchaCode(const std::string& why);

}  // namespace quellbrook::cli
