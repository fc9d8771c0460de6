// The local link read through the system's real ANSI code page, as the file host's own Windows
// program reads it. The code page is the system's, so each case runs where it applies:
// tools/windows-test.sh runs this program under a Chinese and a Western locale.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "workflow/local_link.h"
#include "workflow/platform/ansi_code_page.h"

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

// The script names the code page it set up, so a locale that did not take fails here instead of
// skipping the cases that matter.
void ExpectTheAnnouncedCodePage()
{
    if (const char* expected = std::getenv("QUELLBROOK_EXPECT_ANSI_CODE_PAGE")) {
        ASSERT_EQ(::GetACP(), std::strtoul(expected, nullptr, 10));
    }
}

TEST(AnsiCodePage, ChineseSystemReadsGbkLocalLinks)
{
    ExpectTheAnnouncedCodePage();
    if (::GetACP() != 936)
        GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 936";

    const struct {
        const char* name;
        std::string link;
        std::string address;
    } cases[] = {
        {"gbk address", "aHR0cDovL8D919MuZXhhbXBsZS/W0M7ELnJhcg==", "http://例子.example/中文.rar"},
        {"invalid gbk byte", "1tD/", "中\uFFFD"},
        {"gbk cut at the end", "1tDO", "中\uFFFD"},
        {"ascii", "aGVsbG8=", "hello"},
        // A Chinese character in the link's text becomes GBK bytes, none of which are Base64.
        {"non-ASCII filtered", "aG中Vs。bG8=", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeLocalLink(c.link), c.address);
    }
    EXPECT_EQ(platform::AnsiBytesToText("a\0\xD6\xD0"s), "a\0中"s);
    EXPECT_EQ(platform::TextToAnsiBytes("中文"), "\xD6\xD0\xCE\xC4");
}

TEST(AnsiCodePage, WesternSystemReadsLatinLocalLinks)
{
    ExpectTheAnnouncedCodePage();
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";

    EXPECT_EQ(DecodeLocalLink("aHR0cDovL2gv6S56aXA="), "http://h/é.zip");
    // The same GBK bytes a Chinese system reads as 中文.
    EXPECT_EQ(platform::AnsiBytesToText("\xD6\xD0\xCE\xC4"), "ÖÐÎÄ");
    EXPECT_EQ(platform::TextToAnsiBytes("é"), "\xE9");
    EXPECT_EQ(DecodeLocalLink("aG中Vs。bG8="), "hello");
}

}  // namespace
}  // namespace quellbrook
