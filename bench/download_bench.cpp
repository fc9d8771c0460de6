// The built-in download of a 1 GiB file from the stand-in host on loopback into a RAM disk
// (/dev/shm), beside a yardstick of plain libcurl that fetches the same file: curl_easy_perform
// with a write callback that writes each piece to the file, then the same fdatasync, once with
// libcurl's own 16 KiB receive buffer and once with the tool's 1 MiB. Prints the medians of the
// wall time and of the downloading thread's processor time (the stand-in host serves from threads
// of its own), and their ratios.
#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/median_reporter.h"
#include "bench/write_to_file.h"
#include "cli/download/file_download.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "workflow/curl_handles.h"
#include "workflow/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using quellbrook::UniqueFd;
using quellbrook::standin::ServeFile;
using quellbrook::standin::StandInHost;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
constexpr int kRepetitions = 7;

struct Site {
    StandInHost host;
    fs::path directory = fs::path("/dev/shm") / ("quellbrook-download-bench-" + std::to_string(::getpid()));

    Site()
    {
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = static_cast<char>(i / 4096);
        host.on("/dl/big.bin", ServeFile(std::move(bytes)));
        fs::create_directories(directory);
    }
    ~Site() { fs::remove_all(directory); }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;
};

Site& TheSite()
{
    static Site site;
    return site;
}

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each run starts from an empty directory, so the tool neither resumes nor numbers its name.
void EmptyTheDirectory(benchmark::State& state, const fs::path& directory)
{
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(directory))
        fs::remove(entry.path());
    state.ResumeTiming();
}

void ReportCpu(benchmark::State& state, double cpu)
{
    state.counters["thread_cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_BuiltInDownload(benchmark::State& state)
{
    Site& site = TheSite();
    double cpu = 0;
    for (auto _ : state) {
        EmptyTheDirectory(state, site.directory);
        const double started = ThreadCpuSeconds();
        quellbrook::download::DownloadRequest request;
        request.address = site.host.url("/dl/big.bin");
        request.serverFileName = "big.bin";
        request.directory = site.directory.string();
        const auto outcome = quellbrook::download::FileDownload(std::move(request)).Run();
        cpu += ThreadCpuSeconds() - started;
        if (outcome.bytes != kFileBytes)
            state.SkipWithError("the file is incomplete");
    }
    ReportCpu(state, cpu);
}
BENCHMARK(BM_BuiltInDownload)
    ->Repetitions(kRepetitions)
    ->Iterations(1)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- the yardstick -----------------------------------------------------------------------------

using quellbrook::bench::WriteToFile;

void BM_PlainLibcurl(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string url = site.host.url("/dl/big.bin");
    const fs::path path = site.directory / "big.bin";
    double cpu = 0;
    for (auto _ : state) {
        EmptyTheDirectory(state, site.directory);
        const double started = ThreadCpuSeconds();
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        int fd = file.get();
        quellbrook::CurlEasy easy = quellbrook::MakeCurlEasy();
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &fd);
        curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, static_cast<long>(state.range(0)) * 1024);
        const bool fetched = file && curl_easy_perform(easy.get()) == CURLE_OK && ::fdatasync(fd) == 0;
        cpu += ThreadCpuSeconds() - started;
        if (!fetched || fs::file_size(path) != kFileBytes)
            state.SkipWithError("the file is incomplete");
    }
    ReportCpu(state, cpu);
}
// libcurl's own receive buffer (16 KiB) and the tool's (1 MiB).
BENCHMARK(BM_PlainLibcurl)
    ->Arg(16)
    ->Arg(1024)
    ->Repetitions(kRepetitions)
    ->Iterations(1)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TheSite();

    quellbrook::bench::MedianReporter reporter;
    quellbrook::bench::RunInterleaved(argc, argv, reporter);

    const auto& tool = reporter.median("BM_BuiltInDownload");
    const auto cpu = [](const quellbrook::bench::Median& median) {
        const auto found = median.counters.find("thread_cpu");
        return found == median.counters.end() ? 0.0 : found->second.value * 1e3;
    };
    for (const char* buffer : {"1024", "16"}) {
        const auto& floor = reporter.median(std::string("BM_PlainLibcurl/") + buffer);
        if (tool.realTime <= 0 || floor.realTime <= 0 || cpu(floor) <= 0)
            continue;
        std::printf(
            "| 1 GiB download on loopback into /dev/shm, wall time (yardstick: %s KiB buffer) | %.0f ms | %.0f ms "
            "| %.3f | <= 1.05 |\n",
            buffer, tool.realTime, floor.realTime, tool.realTime / floor.realTime);
        std::printf(
            "| 1 GiB download on loopback into /dev/shm, processor time (yardstick: %s KiB buffer) | %.0f ms | "
            "%.0f ms | %.3f | <= 1.05 |\n",
            buffer, cpu(tool), cpu(floor), cpu(tool) / cpu(floor));
    }
    curl_global_cleanup();
    return 0;
}
