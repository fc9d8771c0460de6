// A batch of 20 shares through quellbrook-cli with the latency relay at a 50 ms round trip: the
// time from the command's start until every verification image is ready, beside one share's time
// and 20 times it. An image is ready when its answer reaches the CLI, one delay after the relay
// hands its request to the server. The code command the CLI runs answers a code the host refuses,
// so each share ends after its image; the moments the CLI asked for the codes, one after another
// as a user would type them, are noted too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/fake_file_host.h"
#include "standin/latency_relay.h"
#include "standin/stand_in_host.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using quellbrook::standin::FakeFileHost;
using quellbrook::standin::LatencyRelay;
using quellbrook::standin::SampleShare;
using quellbrook::standin::StandInHost;
using SpawnActions = quellbrook::InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                               posix_spawn_file_actions_destroy>;

constexpr auto kOneWay = 25ms;
constexpr int kShares = 20;
constexpr int kRepetitions = 3;

long long RealtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // the code command's `date +%s%N` reads the same clock
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Batch {
    double untilEveryImageMs = 0;
    double untilEveryCodeAskedMs = 0;
    std::size_t images = 0;
    std::size_t connections = 0;
};

class Scratch {
public:
    Scratch() : path_(std::filesystem::temp_directory_path() / ("quellbrook-batch-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
        const std::filesystem::path command = path_ / "note-and-answer";
        std::ofstream(command) << "#!/bin/sh\ndate +%s%N >> '" << times().string() << "'\necho 0000\n";
        std::filesystem::permissions(command, std::filesystem::perms::owner_all);
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path times() const { return path_ / "times"; }
    std::string command() const { return (path_ / "note-and-answer").string(); }
    std::filesystem::path input() const { return path_ / "shares"; }

private:
    std::filesystem::path path_;
};

// Runs the CLI to its end; false when it could not be started.
bool RunCli(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUELLBROOK_CLI_EXECUTABLE));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (failed)
        return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return true;
}

Batch RunBatch(LatencyRelay& relay, const Scratch& scratch, const std::vector<std::string>& addresses, int jobs)
{
    {
        std::ofstream input(scratch.input(), std::ios::trunc);
        for (const std::string& address : addresses)
            input << address << '\n';
    }
    std::filesystem::remove(scratch.times());
    relay.clearCounts();
    const auto startedSteady = std::chrono::steady_clock::now();
    const long long started = RealtimeNs();
    if (!RunCli({"--server", relay.url(), "--jobs", std::to_string(jobs), "--tries", "1", "--captcha-command",
                 scratch.command(), "-i", scratch.input().string()}))
        return {};
    Batch batch;
    std::ifstream times(scratch.times());
    long long lastAsked = started;
    for (long long at = 0; times >> at;)
        lastAsked = std::max(lastAsked, at);
    batch.untilEveryCodeAskedMs = static_cast<double>(lastAsked - started) / 1e6;

    auto lastImage = startedSteady;
    for (const quellbrook::standin::RelayedRequest& request : relay.requests()) {
        if (request.requestLine.starts_with("GET /randcodeV2.php")) {
            ++batch.images;
            lastImage = std::max(lastImage, request.reachesServer + kOneWay);
        }
    }
    batch.untilEveryImageMs = std::chrono::duration<double, std::milli>(lastImage - startedSteady).count();
    batch.connections = relay.connections();
    return batch;
}

Batch MedianBatch(LatencyRelay& relay, const Scratch& scratch, const std::vector<std::string>& addresses, int jobs)
{
    std::vector<Batch> runs;
    runs.reserve(kRepetitions);
    for (int i = 0; i < kRepetitions; ++i)
        runs.push_back(RunBatch(relay, scratch, addresses, jobs));
    std::sort(runs.begin(), runs.end(),
              [](const Batch& a, const Batch& b) { return a.untilEveryImageMs < b.untilEveryImageMs; });
    return runs[runs.size() / 2];
}

}  // namespace

int main()
{
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    StandInHost host;
    FakeFileHost fileHost(host, 17u);
    LatencyRelay relay(host.port(), kOneWay);
    std::vector<std::string> addresses;
    for (int i = 0; i < kShares; ++i) {
        SampleShare share;
        share.fileId = std::to_string(30000000 + i);
        fileHost.addShare(share);
        addresses.push_back(relay.url("/file/" + share.fileId));
    }
    const Scratch scratch;

    const Batch one = MedianBatch(relay, scratch, {addresses.front()}, 1);
    const Batch all = MedianBatch(relay, scratch, addresses, kShares);
    const Batch defaultJobs = MedianBatch(relay, scratch, addresses, 4);
    if (one.images != 1 || all.images != kShares || defaultJobs.images != kShares) {
        std::fprintf(stderr, "images ready: one %zu, batch %zu, batch with 4 jobs %zu\n", one.images, all.images,
                     defaultJobs.images);
        return 1;
    }
    std::printf("one share: %.0f ms, %zu connections; 20 shares with --jobs 4 (the default): %.0f ms = %.2f x one\n",
                one.untilEveryImageMs, one.connections, defaultJobs.untilEveryImageMs,
                defaultJobs.untilEveryImageMs / one.untilEveryImageMs);
    std::printf("until every code was asked, one after another: one share %.0f ms, 20 shares with --jobs 20 %.0f ms\n",
                one.untilEveryCodeAskedMs, all.untilEveryCodeAskedMs);
    std::printf(
        "| 20 shares through quellbrook-cli --jobs 20 at 50 ms round trip, until every image is ready | %.0f ms, %zu "
        "connections | one share %.0f ms (x20 = %.0f ms) | %.2f x one | <= 1.5 x one |\n",
        all.untilEveryImageMs, all.connections, one.untilEveryImageMs, 20 * one.untilEveryImageMs,
        all.untilEveryImageMs / one.untilEveryImageMs);
    return 0;
}
