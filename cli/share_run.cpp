#include "cli/share_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "cli/captcha_command.h"
#include "cli/cli_failure.h"
#include "cli/interrupt.h"
#include "cli/png_file.h"
#include "cli/private_directory.h"
#include "cli/share_report.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/extraction_session.h"
#include "workflow/share_page.h"
#include "workflow/text_trim.h"

namespace quellbrook::cli {
namespace {

// Waits wake up this often to notice an interrupt, whose canceller takes no lock.
constexpr std::chrono::milliseconds kWatchStep{50};
// Decoded pictures waiting for their codes may take this much memory before no further share is
// started: a server sending the largest pictures the decoder takes cannot make a long batch
// hold them all at once. Ordinary pictures are a few kilobytes.
constexpr std::size_t kHeldPictureBudget = std::size_t{256} * 1024 * 1024;

enum class Stage { Waiting, ReadyForCode, Posting, Done };

struct Task {
    ShareOutcome outcome;
    std::unique_ptr<ExtractionSession> session;
    std::unique_ptr<PrivateDirectory> directory;
    Picture picture;
    int triesUsed = 0;
    Stage stage = Stage::Waiting;
};

bool AnyAddress(const DownloadAddresses& found)
{
    return found.plain || found.thunder || found.xuanfeng || found.flashget;
}

class ShareRun {
public:
    ShareRun(const std::vector<std::string>& addresses, const RunSettings& settings,
             const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console)
        : settings_(settings), steps_(steps), console_(console), tasks_(addresses.size())
    {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            tasks_[i].outcome.address = addresses[i];
            tasks_[i].session = std::make_unique<ExtractionSession>(settings.server, settings.limits);
        }
        if (Interrupt* interrupt = Interrupt::Installed()) {
            wakeFd_ = interrupt->wakeFd();
            onInterrupt_ = interrupt->OnInterrupt([this] { Stop(); });
        }
    }

    int Run();

private:
    void Stop()
    {
        stop_ = true;
        cancel_ = true;
        for (Task& task : tasks_)
            task.session->Cancel();
    }
    int maxTries() const { return settings_.code ? 1 : settings_.tries; }

    void Prepare(std::size_t index);
    void Hold(Task& task, Picture picture);
    void StartPost(std::size_t index, std::optional<std::string> code);
    void Post(std::size_t index, std::optional<std::string> code);
    void Finish(std::size_t index, std::optional<Failure> failure);
    void AskCodes();
    void Report();
    std::optional<std::string> AskCode(std::size_t index);
    std::string Heading(std::size_t index) const;
    std::string WaitingText() const;

    const RunSettings& settings_;
    const std::vector<std::unique_ptr<AfterExtractionStep>>& steps_;
    Console& console_;
    std::vector<Task> tasks_;

    std::atomic<bool> stop_{false};
    CancelFlag cancel_{false};
    int wakeFd_ = -1;
    std::atomic<std::size_t> nextToPrepare_{0};
    struct Poster {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Poster> posters_;  // started and joined by the asking thread only

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> retries_;
    std::size_t nextToAsk_ = 0;
    std::size_t postsInFlight_ = 0;
    std::size_t heldPictureBytes_ = 0;
    bool allSucceeded_ = true;

    Interrupt::Registration onInterrupt_;  // last: it goes first, before the sessions it cancels
};

void ShareRun::Hold(Task& task, Picture picture)
{
    std::lock_guard lock(mutex_);
    heldPictureBytes_ -= task.picture.rgba.size();
    heldPictureBytes_ += picture.rgba.size();
    task.picture = std::move(picture);
    changed_.notify_all();
}

void ShareRun::Prepare(std::size_t index)
{
    Task& task = tasks_[index];
    {
        std::unique_lock lock(mutex_);
        while (!stop_ && heldPictureBytes_ >= kHeldPictureBudget)
            changed_.wait_for(lock, kWatchStep);
    }
    try {
        task.directory = std::make_unique<PrivateDirectory>();
        task.session->SetImageDirectory(task.directory->path());
        SharePageInfo page;
        try {
            page = task.session->Analyse(task.outcome.address);
        } catch (...) {
            task.outcome.fileId = task.session->share().FileId;
            throw;
        }
        task.outcome.fileId = task.session->share().FileId;
        if (!page.recognised)
            throw CliFailure("not_recognised", std::string(page.statusText.value_or(std::string(kAnalysisFailedText))));
        if (page.statusText) {
            task.outcome.fileName = page.fileName;
            task.outcome.fileSize = page.fileSize;
        }
        Hold(task, task.session->FetchVerificationImage());
    } catch (...) {
        Finish(index, FailureOf(std::current_exception()));
        return;
    }
    std::lock_guard lock(mutex_);
    task.stage = Stage::ReadyForCode;
    changed_.notify_all();
}

void ShareRun::Finish(std::size_t index, std::optional<Failure> failure)
{
    Task& task = tasks_[index];
    Hold(task, {});
    task.directory.reset();
    std::lock_guard lock(mutex_);
    task.outcome.failure = std::move(failure);
    task.stage = Stage::Done;
    changed_.notify_all();
}

void ShareRun::Post(std::size_t index, std::optional<std::string> code)
{
    Task& task = tasks_[index];
    std::optional<Failure> failure;
    bool again = false;
    try {
        const DownloadAddresses found = code ? task.session->ExtractAddresses(*code) : DownloadAddresses{};
        if (AnyAddress(found)) {
            task.outcome.addresses = found;
            if (!found.plain)
                failure = Failure{"no_link", Tr("The answer held no plain download address")};
        } else if (task.triesUsed < maxTries()) {
            Hold(task, task.session->FetchVerificationImage());
            again = true;
        } else {
            failure = Failure{
                "no_link", Fill(TrPlural("No download address after {1} code (the file host did not accept the code)",
                                         "No download address after {1} codes (the file host did not accept the code)",
                                         task.triesUsed),
                                {std::to_string(task.triesUsed)})};
        }
    } catch (...) {
        failure = FailureOf(std::current_exception());
    }
    if (!again)
        Finish(index, std::move(failure));
    std::lock_guard lock(mutex_);
    if (again) {
        task.stage = Stage::ReadyForCode;
        retries_.push_back(index);
    }
    --postsInFlight_;
    changed_.notify_all();
}

// Called with the lock held.
std::string ShareRun::WaitingText() const
{
    std::size_t ready = 0;
    for (const Task& task : tasks_)
        ready += task.stage == Stage::Waiting ? 0 : 1;
    std::string text = Fill(TrPlural("Waiting for the file host: {1} of {2} share ready",
                                     "Waiting for the file host: {1} of {2} shares ready", tasks_.size()),
                            {std::to_string(ready), std::to_string(tasks_.size())});
    if (postsInFlight_ > 0)
        text += Fill(TrPlural(", {1} code being checked", ", {1} codes being checked", postsInFlight_),
                     {std::to_string(postsInFlight_)});
    return text;
}

std::string ShareRun::Heading(std::size_t index) const
{
    const Task& task = tasks_[index];
    std::string heading = Fill(Tr("Share {1} of {2}: "), {std::to_string(index + 1), std::to_string(tasks_.size())});
    heading += VisibleText(task.outcome.fileName.value_or(task.outcome.address));
    if (task.outcome.fileSize)
        heading += " (" + VisibleText(*task.outcome.fileSize) + ")";
    if (maxTries() > 1)
        heading += Fill(Tr(", try {1} of {2}"), {std::to_string(task.triesUsed + 1), std::to_string(maxTries())});
    return heading + "\n";
}

std::optional<std::string> ShareRun::AskCode(std::size_t index)
{
    if (settings_.code)
        return *settings_.code;
    Task& task = tasks_[index];

    if (settings_.captchaCommand) {
        const std::string path = settings_.captchaFile.value_or(task.directory->path() + "/captcha.png");
        WritePngFile(task.picture, path);
        std::string code(TrimControlCharacters(RunCaptchaCommand(*settings_.captchaCommand, path)));
        if (!settings_.captchaFile)
            std::filesystem::remove(path);
        if (code.empty())
            return std::nullopt;
        return code;
    }

    std::string shown = Heading(index);
    if (settings_.captchaFile) {
        WritePngFile(task.picture, *settings_.captchaFile);
        shown += Fill(Tr("The verification picture is in {1}\n"), {VisibleText(*settings_.captchaFile)});
    } else {
        shown += TerminalPicture(task.picture, settings_.picture, console_.terminalSize());
    }
    console_.DrawOnTerminal(shown);
    for (;;) {
        const std::optional<std::string> line = console_.AskLine(Tr("Verification code: "), wakeFd_);
        if (stop_)
            throw CliFailure("cancelled", Tr("Interrupted"));
        if (!line)
            throw CliFailure("no_code", Tr("No code was typed: the terminal's input ended"));
        const std::string_view code = TrimControlCharacters(*line);
        if (!code.empty())
            return std::string(code);
    }
}

void ShareRun::StartPost(std::size_t index, std::optional<std::string> code)
{
    // Posts that have ended are joined as new ones start, so a long batch keeps no dead threads.
    posters_.remove_if([](Poster& poster) {
        if (!poster.done)
            return false;
        poster.thread.join();
        return true;
    });
    Poster& poster = posters_.emplace_back();
    poster.thread = std::thread([this, index, code = std::move(code), &done = poster.done]() mutable {
        Post(index, std::move(code));
        done = true;
    });
}

void ShareRun::AskCodes()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [&] {
                return stop_ || !retries_.empty() ||
                       (nextToAsk_ < tasks_.size() && tasks_[nextToAsk_].stage != Stage::Waiting) ||
                       (nextToAsk_ == tasks_.size() && postsInFlight_ == 0);
            };
            while (!ready()) {
                console_.SetStatus(WaitingText());
                changed_.wait_for(lock, kWatchStep);
            }
            console_.SetStatus({});
            if (stop_)
                return;
            if (!retries_.empty()) {
                index = retries_.front();
                retries_.pop_front();
                // Said here rather than when the answer came, so it never breaks into a prompt.
                console_.Note(ToolMessage(Fill(Tr("{1}: the code was not accepted; here is a new picture"),
                                               {VisibleText(tasks_[index].outcome.address)})));
            } else if (nextToAsk_ < tasks_.size()) {
                index = nextToAsk_++;
            } else {
                return;
            }
            if (tasks_[index].stage == Stage::Done)
                continue;
        }

        Task& task = tasks_[index];
        std::optional<std::string> code;
        try {
            code = AskCode(index);
        } catch (...) {
            Finish(index, FailureOf(std::current_exception()));
            continue;
        }
        ++task.triesUsed;
        {
            std::lock_guard lock(mutex_);
            task.stage = Stage::Posting;
            ++postsInFlight_;
        }
        StartPost(index, std::move(code));
    }
}

void ShareRun::Report()
{
    for (std::size_t index = 0; index < tasks_.size(); ++index) {
        {
            std::unique_lock lock(mutex_);
            while (!stop_ && tasks_[index].stage != Stage::Done)
                changed_.wait_for(lock, kWatchStep);
            if (stop_)
                return;
        }
        ShareOutcome& outcome = tasks_[index].outcome;
        for (const auto& step : steps_) {
            if (!outcome.succeeded())
                break;
            try {
                step->Run(outcome, cancel_, console_);
            } catch (...) {
                outcome.failure = FailureOf(std::current_exception());
            }
        }
        if (stop_)
            return;
        if (outcome.failure)
            console_.Note(FailureLine(outcome));
        if (settings_.json)
            console_.WriteOut(JsonReport(outcome, console_.standardOutputIsTerminal()));
        else if (AnyAddress(outcome.addresses))
            console_.WriteOut(HumanReport(outcome));
        if (!outcome.succeeded())
            allSucceeded_ = false;
    }
}

int ShareRun::Run()
{
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(settings_.jobs), tasks_.size());
    std::vector<std::thread> preparers;
    for (std::size_t w = 0; w < workers; ++w) {
        preparers.emplace_back([this] {
            for (std::size_t index = nextToPrepare_++; index < tasks_.size() && !stop_; index = nextToPrepare_++)
                Prepare(index);
        });
    }
    std::thread reporter([this] { Report(); });

    AskCodes();

    for (std::thread& preparer : preparers)
        preparer.join();
    // Each post ends with its transfer, which an interrupt cancels.
    for (Poster& poster : posters_)
        poster.thread.join();
    reporter.join();

    if (stop_) {
        Interrupt* interrupt = Interrupt::Installed();
        return interrupt ? interrupt->exitStatus() : 130;
    }
    return allSucceeded_ ? 0 : 1;
}

}  // namespace

int RunShares(const std::vector<std::string>& addresses, const RunSettings& settings,
              const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console)
{
    ShareRun run(addresses, settings, steps, console);
    return run.Run();
}

}  // namespace quellbrook::cli
