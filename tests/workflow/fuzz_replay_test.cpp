// Every seed and every input that once broke a fuzz target, replayed through that target, so the
// ordinary and the sanitizer builds keep them passing without clang or libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets/aria2_answer.h"
#include "fuzz/targets/charset.h"
#include "fuzz/targets/content_range.h"
#include "fuzz/targets/file_origin.h"
#include "fuzz/targets/local_link.h"
#include "fuzz/targets/openable_address.h"
#include "fuzz/targets/page_address.h"
#include "fuzz/targets/page_client.h"
#include "fuzz/targets/part_record.h"
#include "fuzz/targets/patterns.h"
#include "fuzz/targets/png.h"
#include "fuzz/targets/private_address.h"
#include "fuzz/targets/safe_file_name.h"
#include "fuzz/targets/server_address.h"
#include "fuzz/targets/utf8.h"
#include "fuzz/targets/visible_text.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    void (*run)(const std::uint8_t*, std::size_t);
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

const Target kTargets[] = {
    {"patterns", fuzz::FuzzPatterns},
    {"charset", fuzz::FuzzCharset},
    {"local_link", fuzz::FuzzLocalLink},
    {"page_address", fuzz::FuzzPageAddress},
    {"png", fuzz::FuzzPng},
    {"page_client", fuzz::FuzzPageClient},
    {"openable_address", fuzz::FuzzOpenableAddress},
    {"utf8", fuzz::FuzzUtf8},
    {"server_address", fuzz::FuzzServerAddress},
    {"private_address", fuzz::FuzzPrivateAddress},
    {"visible_text", fuzz::FuzzVisibleText},
    {"safe_file_name", fuzz::FuzzSafeFileName},
    {"aria2_answer", fuzz::FuzzAria2Answer},
    {"content_range", fuzz::FuzzContentRange},
    {"part_record", fuzz::FuzzPartRecord},
    {"file_origin", fuzz::FuzzFileOrigin},
};

// From the build, not from __FILE__: a compiler cache with a base directory makes that relative.
const fs::path kFuzzDirectory = QUELLBROOK_FUZZ_DIRECTORY;

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputPasses)
{
    std::size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path directory = kFuzzDirectory / kind / GetParam().name;
        if (!fs::is_directory(directory))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            SCOPED_TRACE(entry.path().string());
            GetParam().run(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no inputs under " << kFuzzDirectory;
}

INSTANTIATE_TEST_SUITE_P(KeptInputs, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook
