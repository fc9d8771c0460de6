#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/cli_failure.h"
#include "workflow/text_trim.h"

namespace quellbrook::cli {
namespace {

// Binds an option that is either given or not to a std::optional.
CLI::Option* AddOptional(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                         const std::string& help)
{
    return app
        .add_option_function<std::string>(
            names, [&target](const std::string& value) { target = value; }, help)
        ->type_size(1);
}

void ReadLines(std::istream& input, std::vector<std::string>& addresses)
{
    std::string line;
    while (std::getline(input, line)) {
        const std::string_view address = TrimControlCharacters(line);
        if (address.empty() || address.front() == '#')
            continue;
        addresses.emplace_back(address);
    }
}

}  // namespace

void AddShareOptions(CLI::App& app, CommandLine& line)
{
    app.add_option("SHARE-ADDRESS", line.addresses, "Addresses of share pages");
    app.add_option("-i,--input", line.inputFile,
                   "Read share addresses from FILE, one a line (\"-\" is standard input; blank lines and lines "
                   "starting with # are skipped)")
        ->type_name("FILE");
    AddOptional(app, "--code", line.code, "The verification code, for a single share")->type_name("CODE");
    AddOptional(app, "--captcha-command", line.captchaCommand,
                "Run CMD with the picture's path as its last argument and take the first line it prints as the code")
        ->type_name("CMD");
    AddOptional(app, "--captcha-file", line.captchaFile,
                "Write the verification picture to PATH as PNG instead of "
                "drawing it on the terminal")
        ->type_name("PATH");
    app.add_option("--tries", line.tries, "Codes asked per share before giving up")
        ->check(CLI::Range(1, 100))
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--jobs", line.jobs, "Shares analysed at the same time")
        ->check(CLI::Range(1, 64))
        ->capture_default_str()
        ->type_name("N");
    AddOptional(app, "--server", line.server, "The file host's server (scheme and host), instead of the built-in one")
        ->type_name("URL");
    app.add_flag("--json", line.json, "Write one JSON object a share (JSON Lines) on standard output");
}

std::vector<std::string> ShareAddresses(const CommandLine& line)
{
    std::vector<std::string> addresses;
    for (const std::string& typed : line.addresses) {
        const std::string_view address = TrimControlCharacters(typed);
        if (!address.empty())
            addresses.emplace_back(address);
    }
    if (line.inputFile == "-") {
        ReadLines(std::cin, addresses);
    } else if (!line.inputFile.empty()) {
        std::ifstream file(line.inputFile);
        if (!file)
            throw CliFailure("usage", "Cannot read " + line.inputFile + ": " + std::strerror(errno));
        ReadLines(file, addresses);
    }
    if (addresses.empty())
        throw CliFailure("usage", "No share address given (give one or more, or -i FILE)");
    return addresses;
}

void CheckCombinations(const CommandLine& line, std::size_t shareCount)
{
    if (line.code && line.captchaCommand)
        throw CliFailure("usage", "--code and --captcha-command cannot be used together");
    if (line.code && shareCount > 1)
        throw CliFailure("usage", "--code gives the code of a single share, but " + std::to_string(shareCount) +
                                      " shares were given");
    if (line.code && TrimControlCharacters(*line.code).empty())
        throw CliFailure("usage", "--code is empty");
    if (line.captchaCommand && TrimControlCharacters(*line.captchaCommand).empty())
        throw CliFailure("usage", "--captcha-command is empty");
}

}  // namespace quellbrook::cli
