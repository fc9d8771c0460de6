// The local link's name read by the rule that stands in for an ANSI code page on Linux, which has
// none: UTF-8 when the bytes are valid UTF-8, GBK otherwise. (Windows reads them through its real
// code page: ansi_code_page_windows_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "workflow/local_link.h"
#include "workflow/platform/ansi_code_page.h"

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(DecodeLocalLink, ReadsTheNameAsUtf8ElseGbk)
{
    const struct {
        const char* name;
        std::string link;
        std::string address;
    } cases[] = {
        {"gbk address", "aHR0cDovL8D919MuZXhhbXBsZS/W0M7ELnJhcg==", "http://例子.example/中文.rar"},
        {"utf-8 address", "aHR0cDovL+S+i+WtkC5leGFtcGxlL+S4reaWhy5yYXI=", "http://例子.example/中文.rar"},
        {"invalid gbk byte", "1tD/", "中\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeLocalLink(c.link), c.address);
    }
}

TEST(AnsiBytesToText, KeepsUtf8AndReadsTheRestAsGbk)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},           {"中文", "中文"},           {"\xD6\xD0\xCE\xC4", "中文"},
        {"\xD6\xD0\xCE", "中\uFFFD"}, {"a\0\xD6\xD0"s, "a\0中"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::AnsiBytesToText(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace quellbrook
