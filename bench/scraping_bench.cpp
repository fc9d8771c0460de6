// How long each fixed pattern takes over a typical share page and over hostile single-line pages
// (the pattern's opening repeated, never closed on that line, the closing text on the next).
// Time should grow linearly with the size of the hostile page.
#include <benchmark/benchmark.h>

#include <string>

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
    while (page.size() < 58 * 1024)
        page += "<div class=\"item\"><a href=\"/file/123\">相关文件 related file</a><span>12.5 MB</span></div>\n";
    page += R"(<meta name="description" content="示例文件.zip 免费高速下载，文件大小：12.5 MB，文件上传于2026-12-01" />)";
    page += "\n<input type=\"hidden\" name=\"hash_key\" value=\"3f2a9c\"/>\n";
    page += "<a id=\"local\" href=\"aHR0cDovL2gvYS56aXA=\">x</a> thunderHref=\"thunder://x\">迅雷 fg=\"flashget://y\">快车\n";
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
