/*
 * Turns the --aria2 and --download options into the steps run on each share once its plain address
 * is known. AddDownloadOptions registers the options on the CLI11 app and fills a DownloadLine;
 * DownloadSteps then sees which were given, rejects combinations that do not fit, and builds at
 * most one step for each mode. Aria2Step hands the address to an aria2 JSON-RPC client and records
 * the returned GID. DownloadStep fetches the file itself, drawing a progress bar on the console's
 * status line, and records the saved path. Both steps add their result to the outcome's extra
 * entries.
 */
#include "cli/download_steps.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/cli_failure.h"
#include "cli/download/aria2_client.h"
#include "cli/download/aria2_secret.h"
#include "cli/download/file_download.h"
#include "cli/download/progress_bar.h"
#include "cli/download/safe_file_name.h"
#include "cli/visible_text.h"
#include "workflow/ascii_text.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// aria2 keeps NAME.aria2 beside an unfinished NAME, so the name leaves room for that.
constexpr std::size_t kMaxAria2NameBytes = download::kMaxFileNameBytes - 6;
// The spinner's glyph and blank before the status text, and a column to spare.
constexpr int kStatusIndent = 3;

// Every option conflict below ends the run through this, as a CliFailure of kind "usage".
[[noreturn]] void UsageFailure(const std::string& message) { throw CliFailure("usage", message); }

bool LooksLikeWebAddress(std::string_view text)
{
    return StartsWithIgnoringAsciiCase(text, "http://") || StartsWithIgnoringAsciiCase(text, "https://");
}

// aria2 serves JSON-RPC on /jsonrpc only, so anything else after --aria2 is a share's address
// that the optional value took.
std::string CheckedRpcAddress(const std::string& address)
{
    const std::string_view path = std::string_view(address).substr(0, address.find_first_of("?#"));
    if (LooksLikeWebAddress(address) && path.ends_with("/jsonrpc"))
        return address;
    UsageFailure("--aria2 takes aria2's RPC address, such as " + std::string(download::kDefaultAria2Address) +
                 ", not \"" + VisibleText(address) + "\"; write --aria2=URL, or put --aria2 after the share addresses");
}

// Requires outcome.addresses.plain to be set. A missing server file name goes in as an empty
// string, and maxBytes bounds the name that comes back.
std::string SafeNameOf(const ShareOutcome& outcome, std::size_t maxBytes)
{
    return download::SafeFileName(outcome.fileName.value_or(""), *outcome.addresses.plain, maxBytes);
}

class Aria2Step : public AfterExtractionStep {
public:
    Aria2Step(download::Aria2Settings settings, std::optional<std::string> directory)
        : settings_(std::move(settings)), directory_(std::move(directory))
    {
    }

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        // The name is kept within kMaxAria2NameBytes, so that the name plus aria2's ".aria2"
        // control file still fits in a file name.
        const std::string name = SafeNameOf(outcome, kMaxAria2NameBytes);
        console.SetStatus("Handing " + VisibleText(name) + " to aria2");
        // The settings are copied for each run, so the cancel pointer for this share never stays
        // behind in the member that later shares reuse.
        download::Aria2Settings settings = settings_;
        settings.transfer.cancel = &cancel;
        download::Aria2Client client(std::move(settings));
        const std::string gid = client.AddUri(*outcome.addresses.plain, name, directory_);
        console.SetStatus("");
        outcome.extra.push_back({"gid", "aria2 GID：", gid});
    }

private:
    download::Aria2Settings settings_;
    std::optional<std::string> directory_;
};

class DownloadStep : public AfterExtractionStep {
public:
    explicit DownloadStep(std::string directory) : directory_(std::move(directory)) {}

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        download::DownloadRequest request;
        request.address = *outcome.addresses.plain;
        request.serverFileName = outcome.fileName.value_or("");
        request.directory = directory_;
        request.settings.cancel = &cancel;
        download::ProgressMeter meter;
        std::string finalLine;
        // The width is the terminal's columns less the indent, but at least 20: 80 columns give
        // 77, and a 10-column terminal still gets 20. When the meter gives no line, nothing is
        // drawn. The finished line is held back and printed as a note once the download ends.
        request.progress = [&](const download::DownloadProgress& progress) {
            const int columns = std::max(console.terminalSize().columns - kStatusIndent, 20);
            const auto line = meter.Line(progress, static_cast<std::size_t>(columns));
            if (!line)
                return;
            if (progress.finished)
                finalLine = *line;
            else
                console.SetStatus(*line);
        };

        console.SetStatus("Downloading " + VisibleText(SafeNameOf(outcome, download::kMaxDownloadNameBytes)));
        download::DownloadOutcome done = Fetch(std::move(request), console);
        // The finished bar stays on the terminal as a record; on anything else nothing was drawn.
        if (!finalLine.empty() && ::isatty(STDERR_FILENO) == 1)
            console.Note(finalLine + "\n");
        outcome.extra.push_back({"file", "下载文件：", done.path});
    }

private:
    // The status line is cleared both on success and before a failure propagates, so a failed
    // download leaves no half-drawn bar behind.
    static download::DownloadOutcome Fetch(download::DownloadRequest request, Console& console)
    {
        try {
            download::FileDownload fetch(std::move(request));
            download::DownloadOutcome done = fetch.Run();
            console.SetStatus("");
            return done;
        } catch (...) {
            console.SetStatus("");
            throw;
        }
    }

    std::string directory_;
};

}  // namespace

void AddDownloadOptions(CLI::App& app, DownloadLine& line)
{
    // With expected(0, 1), a bare --aria2 is allowed, but a share address after it can be taken as
    // its value; CheckedRpcAddress catches that case.
    line.aria2 = app.add_option("--aria2", line.aria2Address,
                                "Hand each share's plain address to aria2 (or Motrix) through its JSON-RPC "
                                "interface; URL defaults to " +
                                    std::string(download::kDefaultAria2Address))
                     ->expected(0, 1)
                     ->type_name("[URL]");
    app.add_option("--aria2-secret-file", line.aria2SecretFile,
                   "Read aria2's RPC secret from the first line of PATH (else from QUELLBROOK_ARIA2_SECRET)")
        ->type_name("PATH");
    app.add_option("--dir", line.dir, "The directory aria2 saves into (its own default otherwise)")->type_name("DIR");
    line.download = app.add_option("--download", line.downloadDirectory,
                                   "Download each share's file into DIR (default the current directory), "
                                   "resuming an earlier NAME.part")
                        ->expected(0, 1)
                        ->type_name("[DIR]");
}

std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const DownloadLine& line)
{
    // A count above zero means the option was given, with or without a value.
    const bool aria2 = line.aria2 && line.aria2->count() > 0;
    const bool download = line.download && line.download->count() > 0;
    if (aria2 && download)
        UsageFailure("--aria2 and --download do not go together: choose one");
    if (!aria2 && line.aria2SecretFile)
        UsageFailure("--aria2-secret-file goes with --aria2");
    if (!aria2 && line.dir)
        UsageFailure(download ? "--dir is aria2's directory: give the download's directory to --download"
                              : "--dir goes with --aria2");

    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    if (aria2) {
        download::Aria2Settings settings;
        // A bare --aria2 leaves the address empty, and Aria2Settings keeps its default address.
        if (!line.aria2Address.empty())
            settings.address = CheckedRpcAddress(line.aria2Address);
        try {
            // A secret file that cannot be read is reported as a usage failure, not as a workflow
            // failure.
            settings.secret = download::ReadAria2Secret(line.aria2SecretFile);
        } catch (const WorkflowError& failure) {
            UsageFailure(failure.what());
        }
        steps.push_back(std::make_unique<Aria2Step>(std::move(settings), line.dir));
    }
    if (download) {
        // A bare --download means the current directory. A share address swallowed by the optional
        // value is caught just below.
        std::string directory = line.downloadDirectory.empty() ? "." : line.downloadDirectory;
        if (LooksLikeWebAddress(directory))
            UsageFailure("--download takes a directory, not \"" + VisibleText(directory) +
                         "\"; write --download=DIR, or put --download after the share addresses");
        steps.push_back(std::make_unique<DownloadStep>(std::move(directory)));
    }
    return steps;
}

}  // namespace quellbrook::cli
