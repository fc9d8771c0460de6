#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quellbrook::cli {

// The options of a run, as typed.
struct CommandLine {
    std::vector<std::string> addresses;
    std::string inputFile;
    std::optional<std::string> code;
    std::optional<std::string> captchaCommand;
    std::optional<std::string> captchaFile;
    std::optional<std::string> server;
    int tries = 3;
    int jobs = 4;
    bool json = false;
};

// Declares the share options on the parser; later steps add theirs to the same parser.
void AddShareOptions(CLI::App& app, CommandLine& line);

// The addresses of the command line followed by those of -i FILE ("-" is standard input): one a
// line, blanks trimmed, empty lines and lines starting with "#" skipped. Throws CliFailure of kind
// "usage" when the file cannot be read or no address is left.
std::vector<std::string> ShareAddresses(const CommandLine& line);

// The combinations that make no sense (--code with several shares, --code with
// --captcha-command); throws CliFailure of kind "usage".
void CheckCombinations(const CommandLine& line, std::size_t shareCount);

}  // namespace quellbrook::cli
