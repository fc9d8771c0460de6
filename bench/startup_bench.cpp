// Launch to first paint, and resident memory at that moment, of the tool beside a bare Qt window
// showing the tool's texts in the tool's font, both on the offscreen platform. A probe preloaded into each program
// reports the moment its first window is exposed and painted, then ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace {

constexpr int kProbeFd = 3;
constexpr int kPatienceMs = 30'000;

struct Program {
    const char* name;
    const char* path;
};
const Program kPrograms[] = {{"quellbrook", QUELLBROOK_EXECUTABLE}, {"bare Qt window", BARE_QT_WINDOW}};

struct Shown {
    double seconds = 0;
    double residentMib = 0;
    int sharedObjects = 0;
    bool ok = false;
};

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Pipe {
    quellbrook::UniqueFd readEnd;
    quellbrook::UniqueFd writeEnd;
};

Pipe MakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    return {quellbrook::UniqueFd(fds[0]), quellbrook::UniqueFd(fds[1])};
}

using SpawnActions = quellbrook::InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                               posix_spawn_file_actions_destroy>;

std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("LD_PRELOAD=") && !text.starts_with("DISPLAY="))
            variables.push_back(text);
    }
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back(std::string("LD_PRELOAD=") + SHOWN_PROBE);
    variables.push_back("QUELLBROOK_PROBE_FD=" + std::to_string(kProbeFd));
    return variables;
}

Shown LaunchUntilShown(const char* path)
{
    Pipe pipe = MakePipe();
    if (!pipe.readEnd)
        return {};
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe.writeEnd.get(), kProbeFd);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> variables = ChildEnvironment();
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(path), nullptr};

    const long long launched = MonotonicNs();
    pid_t child = 0;
    if (posix_spawn(&child, path, actions.get(), nullptr, arguments, environment.data()) != 0)
        return {};
    pipe.writeEnd.reset();

    std::string report;
    for (;;) {
        pollfd ready{pipe.readEnd.get(), POLLIN, 0};
        if (::poll(&ready, 1, kPatienceMs) <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[128];
        const ssize_t n = ::read(pipe.readEnd.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);

    long long shownAt = 0;
    long residentKib = 0;
    int sharedObjects = 0;
    if (std::sscanf(report.c_str(), "%lld %ld %d", &shownAt, &residentKib, &sharedObjects) != 3)
        return {};
    return {static_cast<double>(shownAt - launched) / 1e9, static_cast<double>(residentKib) / 1024.0, sharedObjects,
            true};
}

void BM_StartUp(benchmark::State& state)
{
    const Program& program = kPrograms[state.range(0)];
    double resident = 0;
    int sharedObjects = 0;
    for (auto _ : state) {
        const Shown shown = LaunchUntilShown(program.path);
        if (!shown.ok) {
            state.SkipWithError("the program showed no window");
            break;
        }
        state.SetIterationTime(shown.seconds);
        resident += shown.residentMib;
        sharedObjects = shown.sharedObjects;
    }
    state.counters["resident_MiB"] = resident / static_cast<double>(state.iterations());
    state.counters["shared_objects"] = sharedObjects;
    state.SetLabel(program.name);
}
BENCHMARK(BM_StartUp)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(4)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    quellbrook::bench::MedianReporter reporter;
    quellbrook::bench::RunInterleaved(argc, argv, reporter);

    const quellbrook::bench::Median& tool = reporter.median("BM_StartUp/0");
    const quellbrook::bench::Median& bare = reporter.median("BM_StartUp/1");
    if (tool.realTime <= 0 || bare.realTime <= 0)
        return 1;
    const double toolMib = tool.counters.at("resident_MiB");
    const double bareMib = bare.counters.at("resident_MiB");
    std::printf("shared objects loaded at first paint: tool %.0f, yardstick %.0f\n",
                tool.counters.at("shared_objects").value, bare.counters.at("shared_objects").value);
    std::printf("| start-up to first paint (offscreen) | %.0f ms | %.0f ms | %.2f | <= 1.5 |\n", tool.realTime,
                bare.realTime, tool.realTime / bare.realTime);
    std::printf("| resident memory at first paint | %.1f MiB | %.1f MiB | %.2f | <= 1.5 |\n", toolMib, bareMib,
                toolMib / bareMib);
    return 0;
}
