#include "cli/download_steps.h"

#include "cli/cli_failure.h"
#include "cli/download/aria2_client.h"
#include "cli/download/file_download.h"
#include "cli/download/progress_meter.h"
#include "cli/download/safe_file_name.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// aria2 keeps NAME.aria2 beside an unfinished NAME, so the name leaves room for that.
constexpr std::size_t kMaxAria2NameBytes = download::kMaxFileNameBytes - 6;

std::string SafeNameOf(const ShareOutcome& outcome, std::size_t maxBytes)
{
    return download::SafeFileName(outcome.fileName.value_or(""), *outcome.addresses.plain, maxBytes);
}

class Aria2Step : public AfterExtractionStep {
public:
    explicit Aria2Step(const RunRequest& run) : run_(run) {}

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        const std::string name = SafeNameOf(outcome, kMaxAria2NameBytes);
        console.SetStatus(StatusSlot::Download, Fill(Tr("Handing {1} to aria2"), {VisibleText(name)}));
        download::Aria2Settings settings;
        settings.address = run_.aria2.rpcAddress;
        settings.secret = run_.aria2.secret;
        settings.transfer.cancel = &cancel;
        download::Aria2Client client(std::move(settings));
        std::string gid;
        try {
            gid = client.AddUri(*outcome.addresses.plain, name, run_.directory);
        } catch (...) {
            console.SetStatus(StatusSlot::Download, {});
            throw;
        }
        console.SetStatus(StatusSlot::Download, {});
        outcome.extra.push_back({"gid", "aria2 GID：", gid});
    }

private:
    const RunRequest& run_;
};

class DownloadStep : public AfterExtractionStep {
public:
    explicit DownloadStep(const RunRequest& run) : run_(run) {}

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        download::DownloadRequest request;
        request.address = *outcome.addresses.plain;
        request.serverFileName = outcome.fileName.value_or("");
        request.directory = run_.directory.value();
        request.settings.cancel = &cancel;
        download::ProgressMeter meter;
        std::string finalLine;
        request.progress = [&](const download::DownloadProgress& progress) {
            const int columns = std::max(console.StatusColumns(StatusSlot::Download), 20);
            const auto line = meter.Line(progress, static_cast<std::size_t>(columns));
            if (!line)
                return;
            if (progress.finished)
                finalLine = *line;
            else
                console.SetStatus(StatusSlot::Download, *line);
        };

        request.notice = [&](const std::string& line) { console.Note(ToolMessage(VisibleText(line))); };

        console.SetStatus(
            StatusSlot::Download,
            Fill(Tr("Downloading {1}"), {VisibleText(SafeNameOf(outcome, download::kMaxDownloadNameBytes))}));
        download::DownloadOutcome done = Fetch(std::move(request), console);
        // The finished bar stays on the terminal as a record; on anything else nothing was drawn.
        if (!finalLine.empty() && console.showsStatus())
            console.Note(finalLine + "\n");
        if (done.alreadyThere)
            console.Note(
                ToolMessage(Fill(Tr("{1} is already downloaded; nothing was fetched"), {VisibleText(done.path)})));
        outcome.extra.push_back({"file", "下载文件：", done.path});
    }

private:
    static download::DownloadOutcome Fetch(download::DownloadRequest request, Console& console)
    {
        try {
            download::FileDownload fetch(std::move(request));
            download::DownloadOutcome done = fetch.Run();
            console.SetStatus(StatusSlot::Download, {});
            return done;
        } catch (...) {
            console.SetStatus(StatusSlot::Download, {});
            throw;
        }
    }

    const RunRequest& run_;
};

}  // namespace

std::vector<std::unique_ptr<AfterExtractionStep>> DownloadSteps(const RunRequest& run)
{
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    if (run.after == AfterExtraction::Aria2)
        steps.push_back(std::make_unique<Aria2Step>(run));
    if (run.after == AfterExtraction::Download)
        steps.push_back(std::make_unique<DownloadStep>(run));
    return steps;
}

}  // namespace quellbrook::cli
