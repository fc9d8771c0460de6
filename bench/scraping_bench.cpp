// How long each fixed pattern takes over a typical share page and over hostile single-line pages
// (the pattern's opening repeated, never closed on that line, the closing text on the next).
// Time should grow linearly with the size of the hostile page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/median_reporter.h"
#include "workflow/first_capture.h"
#include "workflow/scraping_patterns.h"

namespace {

using quellbrook::Pattern;
namespace patterns = quellbrook::patterns;

struct Shape {
    const Pattern& (*pattern)();
    const char* opening;
    const char* closing;
};

const Shape kShapes[] = {
    {patterns::Description, R"(<meta name="description" content=")", R"(" />)"},
    {patterns::NameAndSize, " 免费高速下载，文件大小：", "，文件上传"},
    {patterns::HashKey, R"("hash_key" value=")", R"("/>)"},
    {patterns::LocalLink, R"("local" href=")", "\""},
    {patterns::ThunderLink, R"(thunderHref=")", R"(">迅雷)"},
    {patterns::FlashGetLink, R"(fg=")", R"(">快车)"},
};

std::string HostilePage(const Shape& shape, std::size_t bytes)
{
    std::string page;
    page.reserve(bytes + 64);
    while (page.size() < bytes)
        page += std::string(shape.opening) + "x";
    return page + "\n" + shape.closing;
}

// About 60 KiB of markup with the share's fields near the end, as the file host's pages have them.
std::string TypicalPage()
{
    std::string page = "<!DOCTYPE html>\n<html><head>\n";
    while (page.size() < std::size_t{58} * 1024)
        page += "<div class=\"item\"><a href=\"/file/123\">相关文件 related file</a><span>12.5 MB</span></div>\n";
    page +=
        R"(<meta name="description" content="示例文件.zip 免费高速下载，文件大小：12.5 MB，文件上传于2026-12-01" />)";
    page += "\n<input type=\"hidden\" name=\"hash_key\" value=\"3f2a9c\"/>\n";
    page +=
        "<a id=\"local\" href=\"aHR0cDovL2gvYS56aXA=\">x</a> thunderHref=\"thunder://x\">迅雷 "
        "fg=\"flashget://y\">快车\n";
    return page + "</body></html>\n";
}

void BM_TypicalPage(benchmark::State& state)
{
    const Shape& shape = kShapes[state.range(0)];
    const std::string page = TypicalPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(quellbrook::FirstCapture(page, shape.pattern(), 1));
    state.SetLabel(shape.pattern().text());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TypicalPage)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_HostilePage(benchmark::State& state)
{
    const Shape& shape = kShapes[state.range(0)];
    const std::string page = HostilePage(shape, static_cast<std::size_t>(state.range(1)) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(quellbrook::FirstCapture(page, shape.pattern(), 1));
    state.SetLabel(shape.pattern().text());
    state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_HostilePage)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {1, 4, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Each pattern's time at 1, 4 and 16 MiB, and how it grows: linear growth is x16 from 1 to 16 MiB.
int main(int argc, char** argv)
{
    quellbrook::bench::MedianReporter reporter;
    quellbrook::bench::RunInterleaved(argc, argv, reporter);

    const char* const names[] = {"description", "name and size", "hash key",
                                 "local link",  "thunder link",  "flashget link"};
    double slowest = 0, steepest = 0;
    std::printf("\nhostile single-line pages (ms)   1 MiB    4 MiB   16 MiB   growth 1->16 MiB\n");
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        double at[3] = {};
        const int sizes[3] = {1, 4, 16};
        for (int s = 0; s < 3; ++s)
            at[s] = reporter.median("BM_HostilePage/" + std::to_string(i) + "/" + std::to_string(sizes[s])).realTime;
        if (at[0] <= 0)
            continue;
        const double growth = at[2] / at[0];
        std::printf("%-30s %8.2f %8.2f %8.2f   x%.1f\n", names[i], at[0], at[1], at[2], growth);
        slowest = std::max(slowest, at[2]);
        steepest = std::max(steepest, growth);
    }
    if (slowest > 0)
        std::printf(
            "| scraping a hostile 16 MiB page, slowest pattern | %.1f ms | - | growth x%.1f from 1 to 16 MiB | "
            "< 500 ms, x16 (linear) |\n",
            slowest, steepest);
    return 0;
}
