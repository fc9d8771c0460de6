// One whole run of the tool on loopback (analyse, verification image, extraction) against the
// stand-in file host, beside the floor: plain libcurl sending the same three requests and getting
// the same three answers. Prints both medians and their ratio.
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/median_reporter.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "workflow/extraction_session.h"

namespace {

using quellbrook::standin::FakeFileHost;
using quellbrook::standin::SampleShare;
using quellbrook::standin::StandInHost;

constexpr int kRepetitions = 25;

struct Site {
    StandInHost host;
    FakeFileHost fileHost{host, 11u};
    SampleShare share;

    Site() { fileHost.addShare(share); }
};

Site& TheSite()
{
    static Site site;
    return site;
}

// Seconds spent in each of the three steps, averaged over the iterations.
class StepClock {
public:
    void lap(double& total)
    {
        const auto now = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }
    void restart() { last_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point last_;
};

void ReportSteps(benchmark::State& state, double analyse, double image, double extract)
{
    state.counters["analyse"] = benchmark::Counter(analyse, benchmark::Counter::kAvgIterations);
    state.counters["image"] = benchmark::Counter(image, benchmark::Counter::kAvgIterations);
    state.counters["extract"] = benchmark::Counter(extract, benchmark::Counter::kAvgIterations);
}

void BM_Workflow(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string pageUrl = site.fileHost.shareUrl(site.share.fileId);
    double analyse = 0, image = 0, extract = 0;
    StepClock clock;
    for (auto _ : state) {
        quellbrook::ExtractionSession session(site.host.url());
        clock.restart();
        if (!session.Analyse(pageUrl).recognised)
            state.SkipWithError("the page was not recognised");
        clock.lap(analyse);
        benchmark::DoNotOptimize(session.FetchVerificationImage());
        clock.lap(image);
        if (!session.ExtractAddresses(site.fileHost.lastIssuedCode()).plain)
            state.SkipWithError("the code was refused");
        clock.lap(extract);
    }
    ReportSteps(state, analyse, image, extract);
}
BENCHMARK(BM_Workflow)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- the floor ---------------------------------------------------------------------------------

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t Collect(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One request on a handle of its own, as the tool sends each; cookies go through the share.
std::string Request(CURLSH* cookies, const std::string& url, std::initializer_list<const char*> headers,
                    const std::string* postBody = nullptr)
{
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    curl_slist* list = nullptr;
    for (const char* header : headers)
        list = curl_slist_append(list, header);
    std::unique_ptr<curl_slist, ListCleanup> headerList(list);
    std::string body;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    if (cookies) {
        curl_easy_setopt(easy.get(), CURLOPT_SHARE, cookies);
        curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    }
    if (postBody) {
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, postBody->c_str());
    }
    if (curl_easy_perform(easy.get()) != CURLE_OK)
        body.clear();
    return body;
}

void BM_PlainLibcurl(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string pageUrl = site.fileHost.shareUrl(site.share.fileId);
    const std::string imageUrl = site.host.url("/randcodeV2.php?fid=" + site.share.fileId + "&rand=0.7062261414248496");
    const std::string formUrl = site.host.url("/guest_loginV2.php");
    double analyse = 0, image = 0, extract = 0;
    StepClock clock;
    for (auto _ : state) {
        std::unique_ptr<CURLSH, ShareCleanup> cookies(curl_share_init());
        curl_share_setopt(cookies.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        clock.restart();

        const std::string page = Request(nullptr, pageUrl,
                                         {"Accept: text/html, */*", "Accept-Encoding: identity",
                                          "User-Agent: Mozilla/3.0 (compatible; Indy Library)"});
        if (page.find(site.share.hashKey) == std::string::npos)
            state.SkipWithError("no page");
        clock.lap(analyse);
        benchmark::DoNotOptimize(Request(cookies.get(), imageUrl, {"If-Modified-Since: 0"}));
        clock.lap(image);
        const std::string form = "file_id=" + site.share.fileId + "&hash_key=" + site.share.hashKey +
                                 "&randcode=" + site.fileHost.lastIssuedCode() + "&Comfirm.x=185&Comfirm.y=21";
        const std::string links =
            Request(cookies.get(), formUrl, {"CONTENT-TYPE: application/x-www-form-urlencoded", "Expect:"}, &form);
        if (links.find("thunderHref") == std::string::npos)
            state.SkipWithError("the code was refused");
        clock.lap(extract);
    }
    ReportSteps(state, analyse, image, extract);
}
BENCHMARK(BM_PlainLibcurl)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The verification image passes through the current directory.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("quellbrook-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    quellbrook::bench::MedianReporter reporter;
    quellbrook::bench::RunInterleaved(argc, argv, reporter);

    const double tool = reporter.median("BM_Workflow").realTime;
    const double floor = reporter.median("BM_PlainLibcurl").realTime;
    if (tool > 0 && floor > 0)
        std::printf("| end to end on loopback (analyse, image, extract) | %.2f ms | %.2f ms | %.2f | <= 1.10 |\n", tool,
                    floor, tool / floor);
    const auto step = [&](const char* benchmark, const char* name) {
        const auto& counters = reporter.median(benchmark).counters;
        const auto found = counters.find(name);
        return found == counters.end() ? 0.0 : found->second.value * 1e3;
    };
    std::printf("steps, tool / libcurl (median ms): analyse %.3f / %.3f, image %.3f / %.3f, extract %.3f / %.3f\n",
                step("BM_Workflow", "analyse"), step("BM_PlainLibcurl", "analyse"), step("BM_Workflow", "image"),
                step("BM_PlainLibcurl", "image"), step("BM_Workflow", "extract"), step("BM_PlainLibcurl", "extract"));

    std::filesystem::current_path(scratch.parent_path());
    std::filesystem::remove_all(scratch);
    curl_global_cleanup();
    return 0;
}
