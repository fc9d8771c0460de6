#include "workflow/local_link.h"

#include <gtest/gtest.h>

#include <string>

#include "workflow/platform/ansi_code_page.h"

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(DecodeLocalLink, DecodesGroupsOfFourWithEqualsAsZero)
{
    const struct {
        const char* name;
        std::string link;
        std::string address;
    } cases[] = {
        {"one = at the end", "aGVsbG8=", "hello"},
        {"no padding", "aGVsbG8h", "hello!"},
        {"== at the end", "aA==", "h"},
        {"= inside keeps its zero byte", "aGk=aGk=", "hi\0hi"s},
        {"only zeros", "AAAA====", ""},
        {"too short", "aGk", ""},
        {"empty", "", ""},
        {"trailing partial group ignored", "aGk=aGV", "hi"},
        {"other bytes filtered", " aG\r\nVs-b_G8=\t", "hello"},
        {"non-ASCII filtered", "aG中Vs。bG8=", "hello"},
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
