// One whole run of the tool on loopback (analyse, verification image, extraction) against the
// stand-in file host, beside a floor that does the same work with nothing of the tool's: plain
// libcurl sending the same three requests (the image and the post on one kept connection), the
// image written to a file, read back and decoded by libpng's own simple reader. Prints both
// medians and their ratio.
#include <curl/curl.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// One request on the handle given; cookies go through the share.
std::string Request(CURL* easy, CURLSH* cookies, const std::string& url, std::initializer_list<const char*> headers,
                    const std::string* postBody = nullptr)
{
    curl_slist* list = nullptr;
    for (const char* header : headers)
        list = curl_slist_append(list, header);
    std::unique_ptr<curl_slist, ListCleanup> headerList(list);
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (cookies) {
        curl_easy_setopt(easy, CURLOPT_SHARE, cookies);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    if (postBody) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody->c_str());
    }
    if (curl_easy_perform(easy) != CURLE_OK)
        body.clear();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    return body;
}

// The tool's path for the image: into a file, back out of it, and decoded to 8-bit RGBA.
bool PassThroughFileAndDecode(const std::string& bytes)
{
    const char* path = "yzm.png";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, back.data(), back.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    std::remove(path);
    benchmark::DoNotOptimize(pixels.data());
    return decoded;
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

        std::unique_ptr<CURL, EasyCleanup> pageEasy(curl_easy_init());
        const std::string page = Request(pageEasy.get(), nullptr, pageUrl,
                                         {"Accept: text/html, */*", "Accept-Encoding: identity",
                                          "User-Agent: Mozilla/3.0 (compatible; Indy Library)"});
        if (page.find(site.share.hashKey) == std::string::npos)
            state.SkipWithError("no page");
        clock.lap(analyse);
        pageEasy.reset();
        std::unique_ptr<CURL, EasyCleanup> formEasy(curl_easy_init());
        if (!PassThroughFileAndDecode(Request(formEasy.get(), cookies.get(), imageUrl, {"If-Modified-Since: 0"})))
            state.SkipWithError("the image did not decode");
        clock.lap(image);
        const std::string form = "file_id=" + site.share.fileId + "&hash_key=" + site.share.hashKey +
                                 "&randcode=" + site.fileHost.lastIssuedCode() + "&Comfirm.x=185&Comfirm.y=21";
        const std::string links = Request(formEasy.get(), cookies.get(), formUrl,
                                          {"CONTENT-TYPE: application/x-www-form-urlencoded", "Expect:"}, &form);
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
        std::printf("| end to end on loopback (analyse, image, extract) | %.2f ms | %.2f ms | %.2f | <= 1.05 |\n", tool,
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
