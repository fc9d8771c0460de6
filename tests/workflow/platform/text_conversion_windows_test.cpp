// The charsets a page may declare, through Windows' own code pages and the Unicode forms decoded
// beside them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "workflow/platform/text_conversion.h"

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(WindowsTextConversion, DecodesEachCharsetAndReplacesWhatIsInvalid)
{
    const struct {
        const char* charset;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"GBK", "\xD6\xD0\x82\x83", "中們"},
        {"GBK",
         "\xD6\xD0\xFF"
         "A\xCE\xC4",
         "中\uFFFDA文"},
        {"GBK", "\xD6\xD0\xCE", "中\uFFFD"},
        {"GBK", "\xD6\xD0\0\xCE\xC4"s, "中\0文"s},
        {"big5", "\xA4\xA4", "中"},
        {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
        {"euc-kr", "\xC7\xD1", "한"},
        {"windows-1252", "\x80\xE9", "€é"},
        {"iso-8859-1", "\x80\xE9", "\u0080é"},
        {"koi8-r", "\xF0\xD2", "Пр"},
        {"utf-8", "a\xFF\xE4\xB8\xAD", "a\uFFFD中"},
        {"utf-16le", "\x2D\x4E\x3D\xD8\x00\xDE"s, "中😀"},
        {"utf-16be", "\x4E\x2D\x4E", "中\uFFFD"},
        {"utf-16be", "\xD8\x3D\x00\x41"s, "\uFFFDA"},
        {"utf-32le", "\x00\xF6\x01\x00"s, "😀"},
        {"ucs-4", "\x00\x00\x4E\x2D\x00\x11\x00\x00"s, "中\uFFFD"},
        {"UTF-32BE", "\x00\x00\xD8\x00\x00"s, "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + testing::PrintToString(c.bytes));
        EXPECT_EQ(platform::ConvertToUtf8(c.bytes, c.charset), std::optional<std::string>(c.text));
    }
}

TEST(WindowsTextConversion, KnowsNoCharsetWindowsLacks)
{
    EXPECT_EQ(platform::ConvertToUtf8("x", "klingon"), std::nullopt);
    EXPECT_EQ(platform::ConvertToUtf8("x", ""), std::nullopt);
}

TEST(WindowsTextConversion, ReadsGb18030ThroughCodePage54936)
{
    if (!::IsValidCodePage(54936))
        GTEST_SKIP() << "this system has no code page 54936 (Wine 8 has none)";
    EXPECT_EQ(platform::ConvertToUtf8("\xD6\xD0\x94\x39\xFC\x36", "GB18030"), std::optional<std::string>("中😀"));
    // The first two bytes of a four-byte sequence are no character of their own.
    EXPECT_EQ(platform::ConvertToUtf8("\x94\x39", "GB18030"), std::optional<std::string>("\uFFFD9"));
}

TEST(WindowsTextConversion, SaysSoWhenCodePage54936IsMissing)
{
    if (::IsValidCodePage(54936))
        GTEST_SKIP() << "this system has code page 54936";
    EXPECT_EQ(platform::ConvertToUtf8("\xD6\xD0", "GB18030"), std::nullopt);
}

}  // namespace
}  // namespace quellbrook
