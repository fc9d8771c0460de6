#include "cli/download_steps.h"

#include <memory>

#include "cli/cli_failure.h"
#include "cli/connection_budget.h"
#include "cli/download/aria2_client.h"
#include "cli/download/file_download.h"
#include "cli/download/progress_meter.h"
#include "cli/download/rate_budget.h"
#include "cli/download/safe_file_name.h"
#include "cli/download/stream_download.h"
#include "cli/progress_log.h"
#include "cli/run_transfer.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "cli/write_all.h"
#include "workflow/private_addresses.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// Where -o - writes the file: this process's standard output, which the console leaves alone then.
constexpr int kStandardOutputDescriptor = 1;

// aria2 keeps NAME.aria2 beside an unfinished NAME, so the name leaves room for that.
constexpr std::size_t kMaxAria2NameBytes = download::kMaxFileNameBytes - 6;

// The name -o chose (checked by the parse), else the page's, made safe; under -o - the page's
// names the file in what the run says of it.
std::string FileNameOf(const RunRequest& run, const ShareOutcome& outcome, std::size_t maxBytes)
{
    if (run.output && run.output != kStandardOutput)
        return *run.output;
    return download::SafeFileName(outcome.fileName.value_or(""), *outcome.addresses.plain, maxBytes);
}

class Aria2Step : public AfterExtractionStep {
public:
    explicit Aria2Step(const RunRequest& run) : run_(run) {}

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        const std::string name = FileNameOf(run_, outcome, kMaxAria2NameBytes);
        Console::StatusEntry status(console, StatusSlot::Download);
        status.Set(Fill(Tr("Handing {1} to aria2"), {VisibleText(name)}));
        download::Aria2Settings settings;
        settings.address = run_.aria2.rpcAddress;
        settings.secret = run_.aria2.secret;
        settings.transfer.cancel = &cancel;
        settings.transfer.observer = RequestLog(run_.settings, console);
        download::Aria2Client client(std::move(settings));
        const std::string gid = client.AddUri(*outcome.addresses.plain, name, run_.directory,
                                              download::Aria2Fetch{run_.fetch.connections, run_.fetch.rateLimit},
                                              PrivateAddressRule::ForShare(outcome.address));
        outcome.extra.push_back({"gid", "aria2 GID：", gid});
    }

private:
    const RunRequest& run_;
};

// The host a download's connections count against; an address the download will refuse counts
// against itself.
std::string HostOf(const std::string& address)
{
    try {
        return CheckWebAddress(address).host;
    } catch (const WorkflowError&) {
        return address;
    }
}

// Several shares may be downloaded at once, each on a stepper of its own; the budgets keep their
// connections to one host within its bound and their speed within --limit-rate together.
class DownloadStep : public AfterExtractionStep {
public:
    explicit DownloadStep(const RunRequest& run)
        : run_(run),
          rate_(run.fetch.rateLimit > 0 ? std::make_unique<download::RateBudget>(run.fetch.rateLimit) : nullptr)
    {
    }

    void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) override
    {
        const std::string fileName = FileNameOf(run_, outcome, download::kMaxDownloadNameBytes);
        const std::string shownName = VisibleText(fileName);
        const std::optional<ConnectionBudget::Lease> lease =
            connections_.Take(HostOf(*outcome.addresses.plain), run_.fetch.connections);
        if (!lease)
            throw WorkflowError(ErrorKind::Cancelled, Translatable("Interrupted"));

        download::DownloadRequest request;
        request.address = *outcome.addresses.plain;
        request.serverFileName = outcome.fileName.value_or("");
        if (run_.output && run_.output != kStandardOutput)
            request.chosenName = fileName;
        request.directory = run_.directory.value_or(".");  // none under -o -
        request.settings = RunTransferSettings(run_.settings, console);
        request.settings.cancel = &cancel;
        request.connections = run_.fetch.connections;
        request.retries = run_.fetch.retries;
        request.rate = rate_.get();
        if (run_.fetch.userAgent)
            request.userAgent = *run_.fetch.userAgent;
        const PrivateAddressRule addresses = PrivateAddressRule::ForShare(outcome.address);
        request.settings.addresses = &addresses;
        Console::StatusEntry status(console, StatusSlot::Download);
        download::ProgressMeter meter;
        ProgressLog log(shownName);
        std::string finalLine;
        request.progress = [&](const download::DownloadProgress& progress) {
            if (!console.showsStatus()) {
                if (const auto line = log.Line(progress))
                    console.Inform(ToolMessage(*line));
                return;
            }
            const int columns = std::max(status.columns(), 20);
            const auto line = meter.Line(progress, static_cast<std::size_t>(columns));
            if (!line)
                return;
            if (progress.finished)
                finalLine = *line;
            else
                status.Set(*line);
        };

        request.notice = [&](const std::string& line) { console.Inform(ToolMessage(VisibleText(line))); };

        const download::DownloadOutcome done = Fetch(std::move(request), shownName, status, console);
        // The finished bar stays on the terminal as a record.
        if (!finalLine.empty())
            console.Note(finalLine + "\n");
        if (done.alreadyThere)
            console.Inform(
                ToolMessage(Fill(Tr("{1} is already downloaded; nothing was fetched"), {VisibleText(done.path)})));
        outcome.extra.push_back({"file", "下载文件：", done.path});
    }

    void Stop() noexcept override { connections_.Close(); }

private:
    // Into the directory, or under -o - to standard output, which takes the bytes only in order.
    download::DownloadOutcome Fetch(download::DownloadRequest request, const std::string& shownName,
                                    Console::StatusEntry& status, Console& console) const
    {
        if (run_.output != kStandardOutput) {
            status.Set(Fill(Tr("Downloading {1}"), {shownName}));
            return download::FileDownload(std::move(request)).Run();
        }
        console.Inform(ToolMessage(
            Fill(Tr("{1} goes to standard output: over one connection, and what a stopped run wrote cannot be resumed"),
                 {shownName})));
        status.Set(Fill(Tr("Downloading {1} to standard output"), {shownName}));
        download::StreamDownload fetch(
            std::move(request), [](std::string_view bytes) { return WriteAll(kStandardOutputDescriptor, bytes); },
            Tr("standard output"));
        download::DownloadOutcome done = fetch.Run();
        done.path = std::string(kStandardOutput);
        return done;
    }

    const RunRequest& run_;
    ConnectionBudget connections_;
    const std::unique_ptr<download::RateBudget> rate_;  // none without --limit-rate
};

}  // namespace

std::string ChosenFileName(AfterExtraction after, std::string_view chosen)
{
    if (after == AfterExtraction::Aria2)
        return download::SafeFileName(chosen, {}, kMaxAria2NameBytes);
    return download::CandidateName(download::SafeFileName(chosen, {}, download::kMaxDownloadNameBytes), 0);
}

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
