// ShareRun in-process, with stand-in sessions and a pseudo-terminal as the user's terminal: the
// order of the prompts, a refused code's retry, the picture budget, and what the terminal shows
// while a prompt waits.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/share_run.h"
#include "cli/share_session.h"
#include "cli_process.h"
#include "terminal_run.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::TemporaryDirectory;

constexpr std::string_view kPrompt = "Verification code: ";

// Waits for `done` to hold, checking whenever `changed` is notified, for at most `limit`.
template <typename Predicate>
bool WaitFor(std::mutex& mutex, std::condition_variable& changed, Predicate done, std::chrono::milliseconds limit = 20s)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
}

// What every stand-in session of a run shares: the record of what was asked of the file host.
struct FakeHost {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> posts;  // "ADDRESS CODE", in the order they came
    std::size_t pictureSide = 8;     // what each picture's header says
    int picturesStarted = 0;         // decodings begun (their size told)
    int picturesDecoded = 0;         // decodings let through by the run
    int sessionsLive = 0;
    bool holdRefusals = false;             // a wrong code's answer waits until the test lets it go
    std::string holdPictureOf;             // that share's picture waits likewise
    std::set<std::string> holdPicturesOf;  // and those shares' pictures

    void Note(const std::function<void()>& change)
    {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

// The right code for a share is "ok" followed by its address.
class FakeSession : public ShareSession {
public:
    explicit FakeSession(FakeHost& host) : host_(host)
    {
        host_.Note([&] { ++host_.sessionsLive; });
    }
    ~FakeSession() override
    {
        host_.Note([&] { --host_.sessionsLive; });
    }

    SharePageInfo Analyse(std::string_view typedAddress) override
    {
        address_ = typedAddress;
        SharePageInfo page;
        page.recognised = true;
        page.statusText = "ok";
        page.fileName = "file-" + address_ + ".zip";
        page.fileSize = "1 KB";
        return page;
    }
    std::string fileId() const override { return address_; }
    Picture FetchVerificationImage(const BeforePixels& beforePixels) override
    {
        const std::size_t side = host_.pictureSide;
        {
            std::unique_lock lock(host_.mutex);
            host_.changed.wait(lock, [&] {
                return (host_.holdPictureOf != address_ && host_.holdPicturesOf.count(address_) == 0) || cancelled_;
            });
        }
        host_.Note([&] { ++host_.picturesStarted; });
        beforePixels(side * side * 4);
        host_.Note([&] { ++host_.picturesDecoded; });
        Picture picture;
        picture.width = 8;
        picture.height = 8;
        picture.rgba.assign(std::size_t{8} * 8 * 4, 0x80);
        return picture;
    }
    DownloadAddresses ExtractAddresses(std::string_view typedCode) override
    {
        if (cancelled_)
            throw WorkflowError(ErrorKind::Cancelled, "Cancelled");
        host_.Note([&] { host_.posts.push_back(address_ + " " + std::string(typedCode)); });
        DownloadAddresses found;
        if (typedCode == "ok" + address_) {
            found.plain = "http://127.0.0.1/dl/" + address_;
            return found;
        }
        std::unique_lock lock(host_.mutex);
        host_.changed.wait(lock, [&] { return !host_.holdRefusals || cancelled_; });
        return found;
    }
    void Cancel() override
    {
        host_.Note([&] { cancelled_ = true; });
    }

private:
    FakeHost& host_;
    std::string address_;
    std::atomic<bool> cancelled_{false};
};

// A run on its own thread, with a pseudo-terminal as its terminal and error stream and a pipe as
// its output.
class RunOnTerminal {
public:
    RunOnTerminal(std::vector<std::string> addresses, RunSettings settings,
                  std::vector<std::unique_ptr<AfterExtractionStep>> steps = {},
                  const std::function<void(FakeHost&)>& prepareHost = {})
        : settings_(std::move(settings)), steps_(std::move(steps))
    {
        // Before the run starts, so that no share is fetched under other rules.
        if (prepareHost)
            prepareHost(host_);
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        master_.reset(master);
        slave_.reset(slave);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        outputRead_.reset(fds[0]);
        outputWrite_.reset(fds[1]);

        ConsoleDescriptors descriptors;
        descriptors.output = outputWrite_.get();
        descriptors.error = slave_.get();
        descriptors.terminal.reset(::dup(slave_.get()));
        console_.emplace(std::move(descriptors));
        status_ = std::async(std::launch::async, [this, addresses = std::move(addresses)] {
            const int status = RunShares(addresses, settings_, steps_, *console_, interrupt_,
                                         [this](const std::string&) { return std::make_unique<FakeSession>(host_); });
            console_.reset();  // the status line taken away, as at the end of main
            outputWrite_.reset();
            return status;
        });
    }
    ~RunOnTerminal()
    {
        if (status_.valid()) {
            interrupt_.Request(SIGINT);
            status_.wait();
        }
    }

    FakeHost& host() { return host_; }
    Interrupt& interrupt() { return interrupt_; }

    // Reads the terminal until what it showed since `from` holds `needle`.
    bool ReadUntil(std::string_view needle, std::size_t from = 0)
    {
        return testing_support::ReadTerminalUntil(master_.get(), screen_, needle, from, 20s);
    }
    // Reads what the terminal has shown until now, without waiting for more.
    void ReadWhatIsThere()
    {
        for (;;) {
            pollfd wait{master_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 0) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void Type(std::string_view keys)
    {
        ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The exit status, and the JSON objects written.
    int Wait() { return status_.get(); }
    std::vector<nlohmann::json> Output()
    {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(outputRead_.get(), buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        std::vector<nlohmann::json> objects;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            objects.push_back(nlohmann::json::parse(line));
        return objects;
    }
    const std::string& screen() const { return screen_; }

private:
    FakeHost host_;
    Interrupt interrupt_;
    RunSettings settings_;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps_;
    UniqueFd master_, slave_, outputRead_, outputWrite_;
    std::optional<Console> console_;
    std::future<int> status_;
    std::string screen_;
};

// TMPDIR pointed at a directory of the test's own for as long as it lives, as the command line's
// process tests give it one.
class OwnTemporaryDirectory {
public:
    OwnTemporaryDirectory() { ::setenv("TMPDIR", directory_.path().c_str(), 1); }
    ~OwnTemporaryDirectory() { ::unsetenv("TMPDIR"); }
    OwnTemporaryDirectory(const OwnTemporaryDirectory&) = delete;
    OwnTemporaryDirectory& operator=(const OwnTemporaryDirectory&) = delete;
    std::vector<std::string> entries() const { return directory_.entries(); }

private:
    TemporaryDirectory directory_;
};

RunSettings JsonSettings(int tries = 1, int jobs = 4)
{
    RunSettings settings;
    settings.json = true;
    settings.tries = tries;
    settings.jobs = jobs;
    return settings;
}

TEST(ShareRunTest, AsksInInputOrderAndARefusedCodeIsAskedAgainFirst)
{
    const OwnTemporaryDirectory tmp;
    RunOnTerminal run({"a", "b", "c"}, JsonSettings(/*tries=*/2), {}, [](FakeHost& host) {
        host.holdRefusals = true;
        host.holdPictureOf = "c";
    });
    FakeHost& host = run.host();

    ASSERT_TRUE(run.ReadUntil("Share 1 of 3: file-a.zip (1 KB), try 1 of 2")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt));
    run.Type("wrong\r");
    // Share 2 is asked while the wrong code is still being checked.
    ASSERT_TRUE(run.ReadUntil("Share 2 of 3: file-b.zip")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 2 of 3")));
    // The refusal and share 1's fresh picture come while share 2's prompt waits; share 3's picture
    // comes only later, so the refused share is asked again first.
    host.Note([&] { host.holdRefusals = false; });
    run.Type("okb\r");
    ASSERT_TRUE(run.ReadUntil("Share 1 of 3: file-a.zip (1 KB), try 2 of 2")) << run.screen();
    EXPECT_NE(run.screen().find("a: the code was not accepted; here is a new picture"), std::string::npos);
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("try 2 of 2")));
    host.Note([&] { host.holdPictureOf.clear(); });
    run.Type("oka\r");
    ASSERT_TRUE(run.ReadUntil("Share 3 of 3: file-c.zip")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 3 of 3")));
    run.Type("okc\r");

    EXPECT_EQ(run.Wait(), 0) << run.screen();
    const auto objects = run.Output();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["plain"], "http://127.0.0.1/dl/a");
    EXPECT_EQ(objects[1]["plain"], "http://127.0.0.1/dl/b");
    EXPECT_EQ(objects[2]["plain"], "http://127.0.0.1/dl/c");
    EXPECT_EQ(run.host().posts, (std::vector<std::string>{"a wrong", "b okb", "a oka", "c okc"}));
    EXPECT_EQ(run.host().sessionsLive, 0);
    EXPECT_TRUE(tmp.entries().empty());
}

// Pictures of 4096 × 4096 take 64 MiB each once decoded: no more than the budget's four wait
// for their codes (and one more, the next to be asked), however many shares are fetched at once.
TEST(ShareRunTest, PicturesWaitForTheBudgetBeforeTheyAreDecoded)
{
    const OwnTemporaryDirectory tmp;
    constexpr int kShares = 8;
    std::vector<std::string> addresses;
    addresses.reserve(kShares);
    for (int i = 0; i < kShares; ++i)
        addresses.push_back(std::string(1, static_cast<char>('a' + i)));
    RunOnTerminal run(addresses, JsonSettings(1, kShares), {}, [](FakeHost& host) { host.pictureSide = 4096; });
    FakeHost& host = run.host();
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return host.picturesStarted == kShares; }));
    const std::size_t budgetPictures = kPictureBudget / (std::size_t{4096} * 4096 * 4);
    EXPECT_FALSE(WaitFor(
        host.mutex, host.changed, [&] { return host.picturesDecoded > static_cast<int>(budgetPictures) + 1; }, 500ms))
        << host.picturesDecoded << " pictures decoded at once";

    for (int i = 0; i < kShares; ++i) {
        const std::string heading = "Share " + std::to_string(i + 1) + " of " + std::to_string(kShares);
        ASSERT_TRUE(run.ReadUntil(heading)) << run.screen();
        ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find(heading)));
        run.Type("ok" + addresses[i] + "\r");
    }
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(host.picturesDecoded, kShares);
}

// The picture at the prompt went past the budget: the next share's picture must not go past it
// too while that prompt waits, though its code is the next to be asked.
TEST(ShareRunTest, OnePictureAtATimeGoesPastTheBudget)
{
    const OwnTemporaryDirectory tmp;
    constexpr int kShares = 8;
    std::vector<std::string> addresses;
    addresses.reserve(kShares);
    for (int i = 0; i < kShares; ++i)
        addresses.push_back(std::string(1, static_cast<char>('a' + i)));
    RunOnTerminal run(addresses, JsonSettings(1, kShares), {}, [](FakeHost& host) {
        host.pictureSide = 4096;
        host.holdPicturesOf = {"a", "b"};
    });
    FakeHost& host = run.host();
    const int budgetPictures = static_cast<int>(kPictureBudget / (std::size_t{4096} * 4096 * 4));
    // Shares c to h fill the budget while the first two shares' pictures are held back.
    ASSERT_TRUE(WaitFor(host.mutex, host.changed,
                        [&] { return host.picturesStarted == kShares - 2 && host.picturesDecoded == budgetPictures; }));
    host.Note([&] { host.holdPicturesOf.erase("a"); });
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    host.Note([&] { host.holdPicturesOf.erase("b"); });
    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return host.picturesStarted == kShares; }));
    EXPECT_FALSE(WaitFor(
        host.mutex, host.changed, [&] { return host.picturesDecoded > budgetPictures + 1; }, 500ms))
        << host.picturesDecoded << " pictures decoded at once";

    for (int i = 0; i < kShares; ++i) {
        const std::string heading = "Share " + std::to_string(i + 1) + " of " + std::to_string(kShares);
        ASSERT_TRUE(run.ReadUntil(heading)) << run.screen();
        ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find(heading)));
        run.Type("ok" + addresses[i] + "\r");
    }
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(host.picturesDecoded, kShares);
}

// A step that, for the first share, draws a status and writes a note while the next share's
// prompt waits, when the test says so.
class StepDuringThePrompt : public AfterExtractionStep {
public:
    void Run(ShareOutcome& outcome, const CancelFlag&, Console& console) override
    {
        if (outcome.address != "a")
            return;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return go_; });
        }
        console.SetStatus(StatusSlot::Download, "Downloading file-a.zip");
        console.Note("quellbrook-cli: a note from the first share\n");
        console.SetStatus(StatusSlot::Download, "Downloading file-a.zip, more of it");
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        console.SetStatus(StatusSlot::Download, {});
    }
    void Go()
    {
        {
            std::lock_guard lock(mutex_);
            go_ = true;
        }
        changed_.notify_all();
    }
    bool WaitDone()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool go_ = false;
    bool done_ = false;
};

TEST(ShareRunTest, WhileAPromptWaitsNothingRedrawsItsLineAndNotesGoAboveIt)
{
    const OwnTemporaryDirectory tmp;
    auto step = std::make_unique<StepDuringThePrompt>();
    StepDuringThePrompt& during = *step;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    steps.push_back(std::move(step));
    RunOnTerminal run({"a", "b"}, JsonSettings(), std::move(steps));

    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    run.Type("oka\r");
    ASSERT_TRUE(run.ReadUntil("Share 2 of 2")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 2 of 2")));
    run.Type("ok");
    ASSERT_TRUE(run.ReadUntil("ok", run.screen().rfind(kPrompt) + kPrompt.size()));
    const std::size_t promptShown = run.screen().size();

    during.Go();
    ASSERT_TRUE(during.WaitDone());
    ASSERT_TRUE(run.ReadUntil("a note from the first share", promptShown));
    ASSERT_TRUE(run.ReadUntil(std::string(kPrompt) + "ok", promptShown));
    run.ReadWhatIsThere();
    const std::string meanwhile = run.screen().substr(promptShown);
    // The prompt's line is taken away, the note written on it, the prompt and the typed "ok"
    // drawn again below; no status line was drawn over any of it.
    EXPECT_EQ(meanwhile, "\r\x1b[Kquellbrook-cli: a note from the first share\r\n" + std::string(kPrompt) + "ok");

    run.Type("b\r");
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    const auto objects = run.Output();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]["plain"], "http://127.0.0.1/dl/b");
}

// A step that holds each share until the test lets it go, with its own entry in the status
// line, and counts the shares it holds at once.
class HeldStep : public AfterExtractionStep {
public:
    void Run(ShareOutcome& outcome, const CancelFlag&, Console& console) override
    {
        Console::StatusEntry status(console, StatusSlot::Download);
        status.Set("Downloading " + outcome.address);
        std::unique_lock lock(mutex_);
        ++running_;
        most_ = std::max(most_, running_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopped_ || released_.count(outcome.address) > 0; });
        --running_;
        if (stopped_)
            throw WorkflowError(ErrorKind::Cancelled, "Cancelled");
        outcome.extra.push_back({"held", "held: ", outcome.address});
        order_.push_back(outcome.address);
        changed_.notify_all();
    }
    void Stop() noexcept override
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    void Release(const std::string& address)
    {
        std::lock_guard lock(mutex_);
        released_.insert(address);
        changed_.notify_all();
    }
    bool WaitRunning(int count, std::chrono::milliseconds limit = 20s)
    {
        return WaitFor(
            mutex_, changed_, [&] { return running_ == count; }, limit);
    }
    bool WaitDone(std::size_t count)
    {
        return WaitFor(mutex_, changed_, [&] { return order_.size() == count; });
    }
    int most()
    {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    std::vector<std::string> order_;  // the shares whose step ended, in the order they did
    int running_ = 0;
    int most_ = 0;
    bool stopped_ = false;
};

// Types each share's code as its prompt comes.
void TypeEveryCode(RunOnTerminal& run, const std::vector<std::string>& addresses)
{
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string heading = "Share " + std::to_string(i + 1) + " of " + std::to_string(addresses.size());
        ASSERT_TRUE(run.ReadUntil(heading)) << run.screen();
        ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find(heading)));
        run.Type("ok" + addresses[i] + "\r");
    }
}

TEST(ShareRunTest, StepsRunSideBySideAndTheReportsStillComeInInputOrder)
{
    const OwnTemporaryDirectory tmp;
    auto step = std::make_unique<HeldStep>();
    HeldStep& held = *step;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    steps.push_back(std::move(step));
    const std::vector<std::string> addresses = {"a", "b", "c"};
    RunOnTerminal run(addresses, JsonSettings(), std::move(steps));

    // Share a's step runs while share b's code is asked.
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    run.Type("oka\r");
    ASSERT_TRUE(held.WaitRunning(1));
    ASSERT_TRUE(run.ReadUntil("Share 2 of 3")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 2 of 3")));
    run.Type("okb\r");
    ASSERT_TRUE(run.ReadUntil("Share 3 of 3")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 3 of 3")));
    run.Type("okc\r");
    ASSERT_TRUE(held.WaitRunning(3));
    // One status line for the three, with the first one's text.
    ASSERT_TRUE(run.ReadUntil("[3 downloads] Downloading a", run.screen().rfind(kPrompt))) << run.screen();

    // The last share's step ends first; its report still waits for those before it.
    held.Release("c");
    ASSERT_TRUE(held.WaitDone(1));
    held.Release("b");
    ASSERT_TRUE(held.WaitDone(2));
    held.Release("a");

    EXPECT_EQ(run.Wait(), 0) << run.screen();
    const auto objects = run.Output();
    ASSERT_EQ(objects.size(), 3u);
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(objects[i]["held"], addresses[i]) << objects[i];
}

TEST(ShareRunTest, NoMoreStepsRunAtOnceThanJobs)
{
    const OwnTemporaryDirectory tmp;
    auto step = std::make_unique<HeldStep>();
    HeldStep& held = *step;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    steps.push_back(std::move(step));
    const std::vector<std::string> addresses = {"a", "b", "c"};
    RunOnTerminal run(addresses, JsonSettings(/*tries=*/1, /*jobs=*/2), std::move(steps));
    FakeHost& host = run.host();

    TypeEveryCode(run, addresses);
    // Every share is past its extraction (its session gone) while two steps are held.
    ASSERT_TRUE(WaitFor(host.mutex, host.changed, [&] { return host.posts.size() == 3 && host.sessionsLive == 0; }));
    ASSERT_TRUE(held.WaitRunning(2));
    EXPECT_FALSE(held.WaitRunning(3, 500ms));
    held.Release("a");
    ASSERT_TRUE(held.WaitDone(1));
    held.Release("b");
    held.Release("c");
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_EQ(held.most(), 2);
    EXPECT_EQ(run.Output().size(), 3u);
}

TEST(ShareRunTest, AnInterruptEndsTheStepsThatRunAndReportsThemCancelled)
{
    const OwnTemporaryDirectory tmp;
    auto step = std::make_unique<HeldStep>();
    HeldStep& held = *step;
    std::vector<std::unique_ptr<AfterExtractionStep>> steps;
    steps.push_back(std::move(step));
    const std::vector<std::string> addresses = {"a", "b"};
    RunOnTerminal run(addresses, JsonSettings(), std::move(steps));

    TypeEveryCode(run, addresses);
    ASSERT_TRUE(held.WaitRunning(2));
    run.interrupt().Request(SIGINT);

    EXPECT_EQ(run.Wait(), 130);
    const auto objects = run.Output();
    ASSERT_EQ(objects.size(), 2u);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(objects[i]["address"], addresses[i]);
        EXPECT_EQ(objects[i]["plain"], "http://127.0.0.1/dl/" + addresses[i]) << objects[i];
        EXPECT_EQ(objects[i]["error"]["kind"], "cancelled") << objects[i];
    }
    EXPECT_EQ(run.host().sessionsLive, 0);
}

TEST(ShareRunTest, AnInterruptAtAPromptEndsItsLineAndReportsEveryShare)
{
    const OwnTemporaryDirectory tmp;
    RunOnTerminal run({"a", "b", "c"}, JsonSettings());

    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    run.Type("oka\r");
    ASSERT_TRUE(run.ReadUntil("Share 2 of 3")) << run.screen();
    ASSERT_TRUE(run.ReadUntil(kPrompt, run.screen().find("Share 2 of 3")));
    run.Type("12");
    ASSERT_TRUE(run.ReadUntil("12", run.screen().rfind(kPrompt)));
    run.interrupt().Request(SIGINT);

    EXPECT_EQ(run.Wait(), 130);
    run.ReadWhatIsThere();
    const std::string afterPrompt = run.screen().substr(run.screen().rfind(kPrompt) + kPrompt.size());
    EXPECT_EQ(afterPrompt, "12\r\n");
    const auto objects = run.Output();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["plain"], "http://127.0.0.1/dl/a");
    EXPECT_FALSE(objects[0].contains("error"));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(objects[i]["address"], std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(objects[i]["error"]["kind"], "cancelled") << objects[i];
    }
    EXPECT_EQ(run.host().sessionsLive, 0);
    EXPECT_TRUE(tmp.entries().empty());
}

}  // namespace
}  // namespace quellbrook::cli
