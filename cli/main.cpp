// quellbrook-cli: the command-line front end on the workflow library, for terminals, scripts and
// batches. See quellbrook-cli(1).
#include <cstdlib>
#include <exception>
#include <iostream>

#include "cli/cli_failure.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/download/aria2_secret.h"
#include "cli/download_steps.h"
#include "cli/interrupt.h"
#include "cli/platform/system.h"
#include "cli/share_run.h"
#include "cli/translation.h"

namespace {

int Run(int argc, char** argv)
{
    using namespace quellbrook::cli;

    ParseContext context;
    // The secret is kept by this process alone: a --captcha-command helper, and whatever it
    // starts, inherits the environment. First, while this is the only thread.
    context.aria2Secret = platform::TakeEnvironmentVariable(quellbrook::download::kAria2SecretVariable);
    platform::PrepareStandardStreams();
    Interrupt& interrupt = Interrupt::Install();
    ConsoleDescriptors descriptors = StandardDescriptors();

    context.terminal = descriptors.terminal.get() >= 0;
    context.outputIsTerminal = platform::IsTerminal(descriptors.output);
    context.standardInput = &std::cin;
    ParsedCommandLine parsed;
    try {
        parsed = ParseCommandLine(argc, argv, context);
    } catch (const CliFailure& failure) {
        Console(std::move(descriptors))
            .Note(ToolMessage(failure.what()) + Tr("Run quellbrook-cli --help for the options.\n"));
        return ExitStatusOf(failure.kind());
    }
    if (!parsed.run) {
        Console(std::move(descriptors)).WriteOut(parsed.answer);
        return EXIT_SUCCESS;
    }

    const RunRequest& run = *parsed.run;
    // Under -o - standard output carries the file's bytes alone (written by the download step):
    // the reports go to standard error.
    if (run.output == kStandardOutput)
        descriptors.output = descriptors.error;
    // Made once the run's verbosity is known: under -q it draws no status line at all.
    Console console(std::move(descriptors), run.settings.verbosity);
    const int status = RunShares(run.addresses, run.settings, DownloadSteps(run), console, interrupt);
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
    } catch (...) {
        // In the user's language like every other failure: a WorkflowError's through its catalog.
        std::cerr << quellbrook::cli::ToolMessage(quellbrook::cli::FailureOf(std::current_exception()).message);
        return EXIT_FAILURE;
    }
}
