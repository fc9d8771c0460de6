#include "cli/captcha_command.h"

#include "cli/cli_failure.h"

namespace quellbrook::cli {

// Running the user's command through a shell, with the picture's path as an argument no shell
// parses, is done with posix_spawn on POSIX; Windows has no such shell to hand it to safely yet.
std::string RunCaptchaCommand(const std::string&, const std::string&, int, std::chrono::seconds)
{
    throw CliFailure("no_code", "--captcha-command is not available on Windows yet; give --code or type the code");
}

}  // namespace quellbrook::cli
