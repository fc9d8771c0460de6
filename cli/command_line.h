#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/run_request.h"

namespace quellbrook::cli {

// What the command line comes to: a run, or, for --help and --version, the text to print on
// standard output before exiting with 0.
struct ParsedCommandLine {
    std::optional<RunRequest> run;
    std::string answer;
};

// What the parse reads besides the arguments, so that a test can give its own.
struct ParseContext {
    // A terminal to ask the codes on (Console::hasTerminal).
    bool terminal = false;
    // Standard output is a terminal, where -o - would pour the file's bytes.
    bool outputIsTerminal = false;
    // What "-i -" reads.
    std::istream* standardInput = nullptr;
    // An environment variable's value; none when unset. The process's own when left empty.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // QUELLBROOK_ARIA2_SECRET, which main takes out of the environment before anything else.
    std::optional<std::string> aria2Secret;
};

// Turns the arguments into the run: declares every option, reads the config file (--config FILE,
// else the default one when it exists), reads -i FILE, checks each value and every combination,
// makes sure whatever a run will need is there (a writable download directory, a readable secret
// file, a well-formed aria2 address, a way to get the codes). Nothing is sent before it returns. Throws CliFailure of
// kind Usage saying what is wrong.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, const ParseContext& context);

}  // namespace quellbrook::cli
