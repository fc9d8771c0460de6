// quellbrook-cli: the command-line front end on the workflow library, for terminals, scripts and
// batches. See quellbrook-cli(1).
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "cli/cli_failure.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/download_steps.h"
#include "cli/interrupt.h"
#include "cli/platform/system.h"
#include "cli/server_address.h"
#include "cli/share_run.h"
#include "cli/translation.h"
#include "quellbrook/build_settings.h"

namespace {

constexpr int kUsageError = 2;

int UsageError(const std::string& message)
{
    std::cerr << "quellbrook-cli: " << message << "\nRun quellbrook-cli --help for the options.\n";
    return kUsageError;
}

int Run(int argc, char** argv)
{
    using namespace quellbrook::cli;

    platform::PrepareStandardStreams();
    Interrupt& interrupt = Interrupt::Install();

    CLI::App app("Turns 城通网盘 share pages into direct download addresses.", "quellbrook-cli");
    app.set_version_flag("--version", "quellbrook-cli " QUELLBROOK_VERSION);
    CommandLine line;
    AddShareOptions(app, line);
    DownloadLine downloads;
    AddDownloadOptions(app, downloads);
    app.footer(platform::PictureHelpNote());
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& failure) {
        return UsageError(failure.what());
    }

    RunSettings settings;
    std::vector<std::string> addresses;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    try {
        // First: an optional value that took a share's address explains a missing address.
        steps = DownloadSteps(downloads);
        addresses = ShareAddresses(line);
        CheckCombinations(line, addresses.size());
        settings.server = line.server ? CheckedServerAddress(*line.server) : quellbrook::build::kFileHostServer;
    } catch (const CliFailure& failure) {
        return UsageError(failure.what());
    }
    settings.jobs = line.jobs;
    settings.tries = line.tries;
    settings.code = line.code;
    settings.captchaCommand = line.captchaCommand;
    settings.captchaFile = line.captchaFile;
    settings.json = line.json;

    Console console;
    if (!settings.code && !settings.captchaCommand && !console.hasTerminal())
        return UsageError("No terminal to ask the verification code on: give --code or --captcha-command");
    const char* noColour = std::getenv("NO_COLOR");
    settings.picture = ChoosePictureMode(noColour != nullptr && *noColour != '\0');

    const int status = RunShares(addresses, settings, steps, console);
    interrupt.Finished();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    quellbrook::cli::StartTranslation();
    // Each share's failures are reported with that share; what still gets here (memory running
    // out, a broken terminal) ends the run with a message instead of an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "quellbrook-cli: " << failure.what() << '\n';
        return EXIT_FAILURE;
    }
}
