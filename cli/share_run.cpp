#include "cli/share_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/captcha_command.h"
#include "cli/cli_failure.h"
#include "cli/platform/system.h"
#include "cli/png_file.h"
#include "cli/private_directory.h"
#include "cli/run_transfer.h"
#include "cli/share_handles.h"
#include "cli/share_report.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/system_error_text.h"
#include "workflow/text_trim.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// Shares fetched ahead of the one whose code is asked next, at least: each holds a session with
// its connection and a directory until it is done, so a long batch holds only a window of them.
constexpr std::size_t kLeastFetchAhead = 8;

// Extracted: the file host is done with, the after-extraction steps are still to run.
enum class Stage { Fetching, ReadyForCode, Posting, Extracted, Stepping, Complete };

bool ExtractionDone(Stage stage) { return stage >= Stage::Extracted; }

struct Task {
    ShareOutcome outcome;
    Picture picture;               // the one waiting for its code
    std::size_t pictureBytes = 0;  // what it holds of the picture budget
    bool pastBudget = false;       // its picture is the one let past the budget
    int triesUsed = 0;
    Stage stage = Stage::Fetching;
    bool printed = false;
};

struct PendingPost {
    std::size_t index = 0;
    std::optional<std::string> code;  // none: the share had no code, the post only counts a try
};

enum class StopReason { None, Interrupted, OutputFailed };

bool AnyAddress(const DownloadAddresses& found)
{
    return found.plain || found.thunder || found.xuanfeng || found.flashget;
}

[[noreturn]] void ThrowCancelled() { throw WorkflowError(ErrorKind::Cancelled, Translatable("Interrupted")); }

class ShareRun {
public:
    ShareRun(const std::vector<std::string>& addresses, const RunSettings& settings,
             const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console, Interrupt& interrupt,
             SessionMaker sessions)
        : settings_(settings),
          steps_(steps),
          console_(console),
          interrupt_(interrupt),
          sessions_(sessions ? std::move(sessions)
                             : FileHostSessions(settings.server, RunTransferSettings(settings, console))),
          tasks_(addresses.size()),
          handles_(addresses.size()),
          fetchAhead_(std::max(kLeastFetchAhead, 2 * static_cast<std::size_t>(std::max(settings.jobs, 1)))),
          posters_(std::min(static_cast<std::size_t>(std::max(settings.jobs, 1)), addresses.size()))
    {
        for (std::size_t i = 0; i < addresses.size(); ++i)
            tasks_[i].outcome.address = addresses[i];
        int read = -1, write = -1;
        platform::MakePipe(read, write);
        wakeRead_.reset(read);
        wakeWrite_.reset(write);
        onInterrupt_ = interrupt_.OnInterrupt([this] { Stop(StopReason::Interrupted); });
    }

    int Run();

private:
    int maxTries() const { return settings_.code ? 1 : settings_.tries; }
    // What exit status 0 asks of every share: with --info its page's name and size, else its
    // plain address.
    bool Succeeded(const ShareOutcome& outcome) const
    {
        return settings_.info ? !outcome.failure : outcome.succeeded();
    }
    void Stop(StopReason reason);

    // Fetching.
    void FetchShares();
    void Fetch(std::size_t index);
    void FetchPicture(std::size_t index);
    void ReservePicture(std::size_t index, std::size_t bytes);
    void KeepPicture(Task& task, Picture picture, std::size_t reserved);
    void ReleasePastBudgetLocked(Task& task);
    // Asking.
    void AskCodes();
    std::optional<std::size_t> NextToAsk();
    std::optional<std::string> AskCode(std::size_t index);
    std::string Heading(std::size_t index) const;
    std::string WaitingText() const;
    // Posting.
    void PostCodes();
    void Post(PendingPost post);
    // Every path of a share ends here: what it held goes.
    void Finish(std::size_t index, std::optional<Failure> failure);
    // After-extraction steps and printing.
    void StepShares();
    void RunSteps(ShareOutcome& outcome);
    void PrintShares();
    bool Print(Task& task);
    void PrintUnfinished();

    const RunSettings& settings_;
    const std::vector<std::unique_ptr<AfterExtractionStep>>& steps_;
    Console& console_;
    Interrupt& interrupt_;
    SessionMaker sessions_;
    // Everything in them but what the fetcher, poster or stepper of the moment owns (the outcome,
    // the picture) is guarded by mutex_.
    std::vector<Task> tasks_;
    ShareHandles handles_;
    const std::size_t fetchAhead_;
    const std::size_t posters_;

    std::atomic<bool> stop_{false};
    CancelFlag cancel_{false};
    std::atomic<std::size_t> nextToFetch_{0};

    // Readable once the run stops, for the waits on the terminal and the captcha command.
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::mutex mutex_;
    std::condition_variable changed_;
    StopReason stopReason_ = StopReason::None;
    int outputError_ = 0;
    std::deque<std::size_t> retries_;
    std::deque<PendingPost> posts_;
    std::deque<std::size_t> toStep_;  // extracted shares whose steps no stepper has taken yet
    std::size_t extracted_ = 0;       // shares past extraction, whatever its end
    std::size_t nextToAsk_ = 0;
    std::size_t postsInFlight_ = 0;  // queued or being posted
    bool askingDone_ = false;
    std::size_t heldPictureBytes_ = 0;
    bool pastBudgetHeld_ = false;  // one share's picture is past the budget
    bool allSucceeded_ = true;

    Interrupt::Registration onInterrupt_;  // last: it goes first, before the sessions it cancels
};

void ShareRun::Stop(StopReason reason)
{
    {
        std::lock_guard lock(mutex_);
        if (stopReason_ == StopReason::None)
            stopReason_ = reason;
        stop_ = true;
        cancel_ = true;
    }
    changed_.notify_all();
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), &wake, 1);
    handles_.CancelAll();
    for (const auto& step : steps_)
        step->Stop();
}

// --- Fetching -------------------------------------------------------------------------------

void ShareRun::FetchShares()
{
    for (std::size_t index = nextToFetch_++; index < tasks_.size() && !stop_; index = nextToFetch_++) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || index < nextToAsk_ + fetchAhead_; });
        }
        Fetch(index);
    }
}

void ShareRun::Fetch(std::size_t index)
{
    Task& task = tasks_[index];
    try {
        if (stop_)
            ThrowCancelled();
        // A NUL would end the address the transfer sees, while the report shows the whole line.
        if (task.outcome.address.find('\0') != std::string::npos)
            throw CliFailure(CliErrorKind::BadAddress, Tr("The address holds a NUL byte"));
        // --info fetches no picture, so it needs no directory to hold one.
        auto directory = settings_.info ? nullptr : std::make_unique<PrivateDirectory>(interrupt_);
        auto session = sessions_(directory ? directory->path() : std::string());
        handles_.Adopt(index, {std::move(session), std::move(directory)});
        ShareSession& share = handles_.session(index);
        SharePageInfo page;
        try {
            page = share.Analyse(task.outcome.address);
        } catch (...) {
            task.outcome.fileId = share.fileId();
            throw;
        }
        task.outcome.fileId = share.fileId();
        if (!page.recognised)
            // The window's status text for this is Chinese in every language; the command line says
            // it in the user's.
            throw CliFailure(CliErrorKind::NotRecognised, Tr("The address is not a share page of the file host"));
        if (page.statusText) {
            task.outcome.fileName = page.fileName;
            task.outcome.fileSize = page.fileSize;
        }
        if (settings_.info) {
            if (!page.statusText || page.fileName.empty() || page.fileSize.empty())
                throw CliFailure(CliErrorKind::NoInfo, Tr("The share page gives no file name and size"));
            Finish(index, std::nullopt);
            return;
        }
        FetchPicture(index);
    } catch (...) {
        Finish(index, FailureOf(std::current_exception()));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task.stage = Stage::ReadyForCode;
    }
    changed_.notify_all();
}

void ShareRun::FetchPicture(std::size_t index)
{
    Task& task = tasks_[index];
    std::size_t reserved = 0;
    try {
        Picture picture = handles_.session(index).FetchVerificationImage([&](std::size_t bytes) {
            ReservePicture(index, bytes);
            reserved += bytes;
        });
        KeepPicture(task, std::move(picture), reserved);
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            heldPictureBytes_ -= reserved;
            if (task.pictureBytes == 0)
                ReleasePastBudgetLocked(task);
        }
        changed_.notify_all();
        throw;
    }
}

// A picture that fits waits for nothing. So that the budget cannot stall a run, the share whose
// code is asked next (or again) may pass it, but only one picture at a time: the one at the
// prompt is held until its code is typed, and the next share's must not pass the budget a second
// time meanwhile. The share let past is always asked before any other that waits for this
// (it is at the prompt, the next to be asked, or a refused code's retry), so the wait ends.
void ShareRun::ReservePicture(std::size_t index, std::size_t bytes)
{
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return heldPictureBytes_ + bytes <= kPictureBudget; };
    const auto mayPass = [&] { return index <= nextToAsk_ && !pastBudgetHeld_; };
    changed_.wait(lock, [&] { return stop_ || fits() || mayPass(); });
    if (stop_)
        ThrowCancelled();
    if (!fits()) {
        pastBudgetHeld_ = true;
        tasks_[index].pastBudget = true;
    }
    heldPictureBytes_ += bytes;
}

// `reserved` was counted already, when the picture's header was read.
void ShareRun::KeepPicture(Task& task, Picture picture, std::size_t reserved)
{
    {
        std::lock_guard lock(mutex_);
        const std::size_t bytes = std::max(reserved, picture.rgba.size());
        heldPictureBytes_ = heldPictureBytes_ - task.pictureBytes - reserved + bytes;
        task.pictureBytes = bytes;
        task.picture = std::move(picture);
        if (bytes == 0)
            ReleasePastBudgetLocked(task);
    }
    changed_.notify_all();
}

void ShareRun::ReleasePastBudgetLocked(Task& task)
{
    if (!task.pastBudget)
        return;
    task.pastBudget = false;
    pastBudgetHeld_ = false;
}

// --- Asking ---------------------------------------------------------------------------------

// Called with the lock held.
std::string ShareRun::WaitingText() const
{
    std::size_t ready = 0;
    for (const Task& task : tasks_)
        ready += task.stage == Stage::Fetching ? 0 : 1;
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

// The share to ask a code for next: a refused code's first, then the next in input order.
// Nothing when the run stops or every share has had its codes.
std::optional<std::size_t> ShareRun::NextToAsk()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool nextReady = nextToAsk_ < tasks_.size() && tasks_[nextToAsk_].stage != Stage::Fetching;
        const bool allAsked = nextToAsk_ == tasks_.size() && postsInFlight_ == 0;
        if (stop_ || !retries_.empty() || nextReady || allAsked)
            break;
        console_.SetStatus(StatusSlot::Batch, WaitingText());
        changed_.wait(lock);
    }
    console_.SetStatus(StatusSlot::Batch, {});
    if (stop_)
        return std::nullopt;
    if (!retries_.empty()) {
        const std::size_t index = retries_.front();
        retries_.pop_front();
        lock.unlock();
        // Said here rather than when the answer came, so it never breaks into a prompt.
        console_.Inform(ToolMessage(Fill(Tr("{1}: the code was not accepted; here is a new picture"),
                                         {VisibleText(tasks_[index].outcome.address)})));
        return index;
    }
    if (nextToAsk_ < tasks_.size()) {
        const std::size_t index = nextToAsk_++;
        lock.unlock();
        changed_.notify_all();  // one more share may be fetched, one more picture held
        return index;
    }
    return std::nullopt;
}

void ShareRun::AskCodes()
{
    while (const std::optional<std::size_t> next = NextToAsk()) {
        const std::size_t index = *next;
        Task& task = tasks_[index];
        {
            std::lock_guard lock(mutex_);
            if (ExtractionDone(task.stage))
                continue;
        }
        std::optional<std::string> code;
        try {
            code = AskCode(index);
        } catch (...) {
            Finish(index, FailureOf(std::current_exception()));
            continue;
        }
        KeepPicture(task, {}, 0);  // shown: its memory is not needed any more
        ++task.triesUsed;
        {
            std::lock_guard lock(mutex_);
            task.stage = Stage::Posting;
            ++postsInFlight_;
            posts_.push_back({index, std::move(code)});
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        askingDone_ = true;
    }
    changed_.notify_all();
}

std::optional<std::string> ShareRun::AskCode(std::size_t index)
{
    if (settings_.code)
        return *settings_.code;
    Task& task = tasks_[index];

    if (settings_.captchaCommand) {
        const std::string path = settings_.captchaFile.value_or(handles_.directory(index).path() + "/captcha.png");
        WritePngFile(task.picture, path);
        std::string code(TrimControlCharacters(
            RunCaptchaCommand(*settings_.captchaCommand, path, wakeRead_.get(), settings_.captchaTimeout)));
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
        shown +=
            TerminalPicture(task.picture, settings_.picture, console_.terminalSize(), handles_.directory(index).path());
    }
    console_.DrawOnTerminal(shown);
    for (;;) {
        const std::optional<std::string> line = console_.AskLine(Tr("Verification code: "), wakeRead_.get());
        if (stop_)
            ThrowCancelled();
        if (!line)
            throw CliFailure(CliErrorKind::NoCode, Tr("No code was typed: the terminal's input ended"));
        const std::string_view code = TrimControlCharacters(*line);
        if (!code.empty())
            return std::string(code);
    }
}

// --- Posting --------------------------------------------------------------------------------

void ShareRun::PostCodes()
{
    for (;;) {
        PendingPost post;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !posts_.empty() || askingDone_; });
            if (stop_ || posts_.empty())
                return;
            post = std::move(posts_.front());
            posts_.pop_front();
        }
        Post(std::move(post));
    }
}

void ShareRun::Post(PendingPost post)
{
    Task& task = tasks_[post.index];
    std::optional<Failure> failure;
    bool again = false;
    try {
        const DownloadAddresses found =
            post.code ? handles_.session(post.index).ExtractAddresses(*post.code) : DownloadAddresses{};
        if (AnyAddress(found)) {
            task.outcome.addresses = found;
            if (!found.plain)
                failure = Failure(CliErrorKind::NoLink, Tr("The answer held no plain download address"));
        } else if (task.triesUsed < maxTries()) {
            FetchPicture(post.index);
            again = true;
        } else {
            failure =
                Failure(CliErrorKind::NoLink,
                        Fill(TrPlural("No download address after {1} code (the file host did not accept the code)",
                                      "No download address after {1} codes (the file host did not accept the code)",
                                      task.triesUsed),
                             {std::to_string(task.triesUsed)}));
        }
    } catch (...) {
        failure = FailureOf(std::current_exception());
    }
    if (!again)
        Finish(post.index, std::move(failure));
    {
        std::lock_guard lock(mutex_);
        if (again) {
            task.stage = Stage::ReadyForCode;
            retries_.push_back(post.index);
        }
        --postsInFlight_;
    }
    changed_.notify_all();
}

void ShareRun::Finish(std::size_t index, std::optional<Failure> failure)
{
    Task& task = tasks_[index];
    KeepPicture(task, {}, 0);
    // Its connection and its directory go now, outside every lock (the directory unregisters
    // from the interrupt), not at the end of the run.
    ShareHandles::Held held = handles_.Release(index);
    held.session.reset();
    held.directory.reset();
    {
        std::lock_guard lock(mutex_);
        task.outcome.failure = std::move(failure);
        ++extracted_;
        if (!steps_.empty() && task.outcome.succeeded()) {
            task.stage = Stage::Extracted;
            toStep_.push_back(index);
        } else {
            task.stage = Stage::Complete;
        }
    }
    changed_.notify_all();
}

// --- After-extraction steps and printing ----------------------------------------------------

// Each stepper takes the next extracted share, so that downloads run beside the analyses and
// beside each other, as many at once as there are steppers.
void ShareRun::StepShares()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !toStep_.empty() || extracted_ == tasks_.size(); });
            if (stop_ || toStep_.empty())
                return;
            index = toStep_.front();
            toStep_.pop_front();
            tasks_[index].stage = Stage::Stepping;
        }
        RunSteps(tasks_[index].outcome);
        {
            std::lock_guard lock(mutex_);
            tasks_[index].stage = Stage::Complete;
        }
        changed_.notify_all();
    }
}

void ShareRun::RunSteps(ShareOutcome& outcome)
{
    for (const auto& step : steps_) {
        if (!outcome.succeeded())
            break;
        try {
            step->Run(outcome, cancel_, console_);
        } catch (...) {
            outcome.failure = FailureOf(std::current_exception());
        }
    }
}

// In input order, each share once it is complete. A share whose step an interrupt broke off is
// still reported, with what it was doing; after a stop, nothing else is waited for.
void ShareRun::PrintShares()
{
    for (Task& task : tasks_) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock,
                          [&] { return task.stage == Stage::Complete || (stop_ && task.stage != Stage::Stepping); });
            if (task.stage != Stage::Complete)
                return;
        }
        if (!Print(task))
            return;
    }
}

// False when the output failed: the run is stopped then.
bool ShareRun::Print(Task& task)
{
    task.printed = true;
    const ShareOutcome& outcome = task.outcome;
    if (outcome.failure)
        console_.Note(FailureLine(outcome));
    if (!Succeeded(outcome)) {
        std::lock_guard lock(mutex_);
        allSucceeded_ = false;
    }
    bool written = true;
    if (settings_.json)
        written = console_.WriteOut(JsonReport(outcome, console_.outputIsTerminal()));
    else if (AnyAddress(outcome.addresses) || (settings_.info && Succeeded(outcome)))
        written = console_.WriteOut(HumanReport(outcome));
    if (written)
        return true;
    {
        std::lock_guard lock(mutex_);
        outputError_ = errno;
    }
    Stop(StopReason::OutputFailed);
    return false;
}

// After an interrupt: scripts reading the JSON get one object for every share they gave.
void ShareRun::PrintUnfinished()
{
    if (!settings_.json)
        return;
    for (Task& task : tasks_) {
        if (task.printed)
            continue;
        if (task.stage != Stage::Complete)
            task.outcome.failure = Failure(ErrorKind::Cancelled, Tr("Interrupted before this share was done"));
        if (!console_.WriteOut(JsonReport(task.outcome, console_.outputIsTerminal())))
            return;
    }
}

int ShareRun::Run()
{
    std::vector<std::thread> threads;
    const std::size_t fetchers =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(settings_.jobs, 1)), tasks_.size());
    for (std::size_t i = 0; i < fetchers; ++i)
        threads.emplace_back([this] { FetchShares(); });
    for (std::size_t i = 0; i < posters_; ++i)
        threads.emplace_back([this] { PostCodes(); });
    const std::size_t steppers = steps_.empty() ? 0 : fetchers;
    for (std::size_t i = 0; i < steppers; ++i)
        threads.emplace_back([this] { StepShares(); });
    threads.emplace_back([this] { PrintShares(); });

    AskCodes();

    // Each thread ends with its transfer, which a stop cancels.
    for (std::thread& thread : threads)
        thread.join();

    switch (stopReason_) {
        case StopReason::None:
            return allSucceeded_ ? 0 : kSharesFailedStatus;
        case StopReason::Interrupted:
            PrintUnfinished();
            return interrupt_.exitStatus();
        case StopReason::OutputFailed:
            // Said on the error stream, unless that is the stream that failed.
            if (!console_.errorIsOutput())
                console_.Note(ToolMessage(
                    Fill(Tr("cannot write the results: {1}; the run stops here"), {SystemErrorText(outputError_)})));
            return kSharesFailedStatus;
    }
    return kSharesFailedStatus;
}

}  // namespace

int RunShares(const std::vector<std::string>& addresses, const RunSettings& settings,
              const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console, Interrupt& interrupt,
              SessionMaker sessions)
{
    ShareRun run(addresses, settings, steps, console, interrupt, std::move(sessions));
    return run.Run();
}

}  // namespace quellbrook::cli
