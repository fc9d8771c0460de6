#include "workflow/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(CharsetParameter, FindsTheParameterAmongOthers)
{
    const struct {
        std::string_view contentType;
        std::string_view charset;
    } cases[] = {
        {"text/html; charset=utf-8", "utf-8"},
        {"text/html;charset=GBK", "GBK"},
        {"text/html; CharSet = \"gb2312\" ; level=1", "gb2312"},
        {"text/html; level=1; charset=big5", "big5"},
        {"text/html; title=\"a;charset=big5\"; charset=utf-8", "utf-8"},
        {"text/html; charset=\"utf\\-8\"", "utf-8"},
        {"text/html; charset=utf-8; charset=gbk", "utf-8"},
        {"text/html; xcharset=big5", ""},
        {"text/html; charset=", ""},
        {"text/html", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetParameter(c.contentType), c.charset) << c.contentType;
}

std::string Repeat(std::string_view s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

TEST(DecodeBody, DecodesByDeclaredCharsetOrFallback)
{
    constexpr auto kLatin1 = UndeclaredCharset::Latin1;
    constexpr auto kUtf8 = UndeclaredCharset::Utf8;
    const struct {
        const char* name;
        std::string bytes;
        std::string contentType;
        UndeclaredCharset fallback;
        std::string text;
    } cases[] = {
        {"utf-8", "中文", "text/html; charset=utf-8", kLatin1, "中文"},
        {"utf8", "中文", "text/html; charset=UTF8", kLatin1, "中文"},
        {"gbk", "\xD6\xD0\xCE\xC4", "text/html; charset=gbk", kLatin1, "中文"},
        // 們 exists in GBK only, so these labels must not reach iconv's narrower GB2312.
        {"gb2312 as gbk", "\xD6\xD0\x82\x83", "text/html; charset=gb2312", kLatin1, "中們"},
        {"x-gbk", "\xD6\xD0\x82\x83", "text/html; charset=x-gbk", kLatin1, "中們"},
        {"cp936", "\xD6\xD0\x82\x83", "text/html; charset=cp936", kLatin1, "中們"},
        {"quoted odd case", "\xD6\xD0", "text/html; CHARSET = \"GbK\"", kLatin1, "中"},
        {"other iconv charset", "\xA4\xA4", "text/html; charset=big5", kLatin1, "中"},
        {"output outgrows input", Repeat("\x80", 1000), "text/plain; charset=windows-1252", kLatin1, Repeat("€", 1000)},
        // Undeclared, the page client's bytes are UTF-8 when they can be, Latin-1 otherwise.
        {"undeclared valid utf-8", "\xE5\x85\x8D\xE4\xB8\xAD", "text/html", kLatin1, "免中"},
        {"no content type, valid utf-8", "\xE4\xB8\xAD", "", kLatin1, "中"},
        {"undeclared ascii", "plain", "text/html", kLatin1, "plain"},
        {"undeclared invalid utf-8 as latin1", "\xE4\xB8\xAD\xD6\xD0", "text/html", kLatin1, "ä¸\u00ADÖ\u00D0"},
        {"unknown label", "\xE4\xB8\xAD", "text/html; charset=klingon", kLatin1, "ä¸\u00AD"},
        {"unknown label, utf-8 fallback", "\xE4\xB8\xAD", "text/html; charset=klingon", kUtf8, "中"},
        {"iconv suffix refused", "\xE4\xB8\xAD", "text/html; charset=utf-8//IGNORE", kLatin1, "ä¸\u00AD"},
        {"meta tag ignored", "<meta charset=\"gbk\">\xD6\xD0", "text/html", kLatin1, "<meta charset=\"gbk\">Ö\u00D0"},
        {"invalid utf-8",
         "a\xFF"
         "b\xC0\xAF"
         "c\xED\xA0\x80",
         "text/html; charset=utf-8", kLatin1, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD"},
        {"utf-8 cut at the end", "中\xE6\x96", "text/html; charset=utf-8", kLatin1, "中\uFFFD\uFFFD"},
        {"invalid gbk resumes",
         "\xD6\xD0\xFF"
         "A\xCE\xC4",
         "text/html; charset=gbk", kLatin1, "中\uFFFDA文"},
        {"gbk cut at the end", "\xD6\xD0\xCE", "text/html; charset=gbk", kLatin1, "中\uFFFD"},
        {"NUL kept, utf-8", "a\0b"s, "text/html; charset=utf-8", kLatin1, "a\0b"s},
        {"NUL kept, gbk", "\xD6\xD0\0\xCE\xC4"s, "text/html; charset=gbk", kLatin1, "中\0文"s},
        {"NUL kept, latin1", "\0\xE9"s, "text/html", kLatin1, "\0é"s},
        {"utf-8 BOM", "\xEF\xBB\xBF中", "text/html", kUtf8, "中"},
        {"utf-16le BOM", "\xFF\xFE\x2D\x4E", "text/html", kUtf8, "中"},
        {"utf-16be BOM", "\xFE\xFF\x4E\x2D", "text/html", kUtf8, "中"},
        {"utf-16 odd last byte", "\xFE\xFF\x4E\x2D\x4E", "text/html", kUtf8, "中\uFFFD"},
        {"BOM ignored under latin1", "\xFF\xFE\x2D\x4E", "text/html", kLatin1, "ÿþ-N"},
        {"undeclared invalid utf-8", "a\xD6\xD0", "text/html", kUtf8, "a\uFFFD\uFFFD"},
        {"empty", "", "text/html; charset=gbk", kUtf8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeBody(c.bytes, c.contentType, c.fallback), c.text);
    }
}

// A test of its own, since Wine, which runs the Windows build here, has no GB18030 code page.
TEST(DecodeBody, ReadsGb18030FourByteSequences)
{
    EXPECT_EQ(DecodeBody("\xD6\xD0\x94\x39\xFC\x36", "text/html; charset=gb18030", UndeclaredCharset::Latin1), "中😀");
}

TEST(DecodeByLabel, RefusesUnknownAndUnsafeLabelsWithoutTouchingOutput)
{
    const struct {
        std::string_view label;
        std::string_view out;  // "untouched" when the label is refused
    } cases[] = {
        {" GBK\t", "中"},
        {"Latin1", "Ö\u00D0"},
        {"klingon", "untouched"},
        {"", "untouched"},
        {"   ", "untouched"},
        {"utf-8//IGNORE", "untouched"},
        {"gbk//TRANSLIT", "untouched"},
        {"utf-8 gbk", "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out = "untouched";
        EXPECT_EQ(DecodeByLabel("\xD6\xD0", c.label, out), c.out != "untouched");
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
}  // namespace quellbrook
