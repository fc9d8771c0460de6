// The program's one UTF-8 reader: what it accepts, what it refuses, and how it repairs.
#include "workflow/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "workflow/invisible_characters.h"

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

constexpr bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

TEST(Utf8, EveryScalarValueGoesThereAndBackInItsShortestForm)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!IsScalarValue(c))
            continue;
        std::string bytes;
        AppendUtf8(bytes, c);
        const std::size_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(bytes.size(), shortest) << std::hex << static_cast<unsigned>(c);
        const auto decoded = DecodeFirstCodePoint(bytes + "x");
        ASSERT_TRUE(decoded) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(decoded->codePoint, c);
        ASSERT_EQ(decoded->length, shortest);
        ASSERT_TRUE(IsValidUtf8(bytes)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Utf8, NoSurrogateOrValuePastTheLastIsEverWritten)
{
    for (const char32_t c : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF}, char32_t{0x110000},
                             char32_t{0xFFFFFFFF}}) {
        std::string bytes;
        AppendUtf8(bytes, c);
        EXPECT_EQ(bytes, "\uFFFD") << std::hex << static_cast<unsigned>(c);
    }
}

struct Malformed {
    const char* name;
    std::string bytes;
    std::string repaired;  // each byte outside a well-formed sequence becomes one U+FFFD
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class Utf8Malformed : public testing::TestWithParam<Malformed> {};

TEST_P(Utf8Malformed, IsRefusedAtItsFirstByteAndRepairedBytewise)
{
    const Malformed& c = GetParam();
    EXPECT_FALSE(DecodeFirstCodePoint(c.bytes));
    EXPECT_FALSE(IsValidUtf8(c.bytes));
    EXPECT_FALSE(IsValidUtf8("ok " + c.bytes + " ok"));
    EXPECT_EQ(RepairUtf8("a" + c.bytes + "b"), "a" + c.repaired + "b");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Malformed,
    testing::Values(Malformed{"StrayContinuation", "\x80", "\uFFFD"}, Malformed{"ByteFF", "\xFF", "\uFFFD"},
                    Malformed{"LeadF5", "\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Malformed{"OverlongTwoBytes", "\xC0\xAF", "\uFFFD\uFFFD"},
                    Malformed{"OverlongC1", "\xC1\xBF", "\uFFFD\uFFFD"},
                    Malformed{"OverlongThreeBytes", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
                    Malformed{"OverlongThreeBytesHighest", "\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},
                    Malformed{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Malformed{"FirstSurrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                    Malformed{"LastSurrogate", "\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
                    Malformed{"SurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Malformed{"PastTheLast", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Malformed{"CutTwoBytes", "\xC3", "\uFFFD"}, Malformed{"CutThreeBytes", "\xE4\xB8", "\uFFFD\uFFFD"},
                    Malformed{"CutFourBytes", "\xF0\x9F\x98", "\uFFFD\uFFFD\uFFFD"},
                    Malformed{"ContinuationMissing", "\xE4\x41\x80", "\uFFFDA\uFFFD"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(Utf8, WellFormedTextIsAcceptedAndLeftAsItIs)
{
    for (const std::string& text :
         {""s, "a\0b"s, "示例文件.zip"s, "\xC2\x80"s, "\xDF\xBF"s, "\xE0\xA0\x80"s, "\xED\x9F\xBF"s, "\xEE\x80\x80"s,
          "\xEF\xBF\xBF"s, "\xF0\x90\x80\x80"s, "\xF4\x8F\xBF\xBF"s, "😀\uFFFD"s}) {
        EXPECT_TRUE(IsValidUtf8(text)) << testing::PrintToString(text);
        EXPECT_EQ(RepairUtf8(text), text);
    }
    EXPECT_FALSE(DecodeFirstCodePoint(""));
}

TEST(Utf8, CutsOnlyBetweenCharacters)
{
    const std::string text = "a文😀";  // 1 + 3 + 4 bytes
    EXPECT_EQ(CutAtCharacterBoundary(text, 100), text);
    EXPECT_EQ(CutAtCharacterBoundary(text, 8), text);
    EXPECT_EQ(CutAtCharacterBoundary(text, 7), "a文");
    EXPECT_EQ(CutAtCharacterBoundary(text, 4), "a文");
    EXPECT_EQ(CutAtCharacterBoundary(text, 3), "a");
    EXPECT_EQ(CutAtCharacterBoundary(text, 1), "a");
    EXPECT_EQ(CutAtCharacterBoundary(text, 0), "");
}

// What the counting helpers make of one text: where N characters end, the columns a terminal
// gives it, and where it is cut to fit a width.
struct Counting {
    const char* name;
    std::string text;
    std::vector<std::size_t> offsetAfter;  // after 0, 1, 2 ... characters, past the end too
    std::size_t columns;
    std::vector<std::string> cutTo;  // cut to 0, 1, 2 ... columns
    std::size_t lastStart;           // where the last character begins
};

TEST(Utf8, CountsCharactersAndColumnsAsItReads)
{
    const std::vector<Counting> cases = {
        {"empty", "", {0, 0}, 0, {"", ""}, 0},
        {"ascii", "ab", {0, 1, 2, 2}, 2, {"", "a", "ab", "ab"}, 1},
        {"two-byte letter is narrow", "é1", {0, 2, 3}, 2, {"", "é", "é1"}, 2},
        {"han is wide", "a文b", {0, 1, 4, 5, 5}, 4, {"", "a", "a", "a文", "a文b"}, 4},
        {"just below the wide range", "\u2FFFx", {0, 3, 4}, 2, {"", "\u2FFF", "\u2FFFx"}, 3},
        {"first wide, ideographic space", "\u3000", {0, 3}, 2, {"", "", "\u3000"}, 0},
        {"last wide before private use", "\uD7FF", {0, 3}, 2, {"", "", "\uD7FF"}, 0},
        {"private use is narrow", "\uE000", {0, 3}, 1, {"", "\uE000"}, 0},
        {"ends wide", "a文", {0, 1, 4}, 3, {"", "a", "a", "a文"}, 1},
        {"past the first plane is wide", "😀a", {0, 4, 5}, 3, {"", "", "😀", "😀a"}, 4},
        // Each byte outside a well-formed sequence is a character of one column, as its U+FFFD is.
        {"stray continuation bytes", "a\x80\x80", {0, 1, 2, 3}, 3, {"", "a", "a\x80", "a\x80\x80"}, 2},
        {"a cut sequence", "\xE6\x96", {0, 1, 2}, 2, {"", "\xE6", "\xE6\x96"}, 1},
        {"a surrogate's bytes", "\xED\xA0\x80", {0, 1, 2, 3}, 3, {"", "\xED", "\xED\xA0", "\xED\xA0\x80"}, 2},
        {"an overlong slash", "\xC0\xAF/", {0, 1, 2, 3}, 3, {"", "\xC0", "\xC0\xAF", "\xC0\xAF/"}, 2},
    };
    for (const Counting& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t n = 0; n < c.offsetAfter.size(); ++n)
            EXPECT_EQ(OffsetAfterCharacters(c.text, n), c.offsetAfter[n]) << "after " << n;
        EXPECT_EQ(TerminalColumns(c.text), c.columns);
        for (std::size_t width = 0; width < c.cutTo.size(); ++width)
            EXPECT_EQ(CutToColumns(c.text, width), c.cutTo[width]) << "to " << width;
        EXPECT_EQ(OffsetOfLastCharacter(c.text), c.lastStart);
    }
}

// Only a high surrogate followed by a low one makes a code point; the edges of both ranges count.
TEST(Utf8, JoinsOnlyAHighAndALowSurrogate)
{
    EXPECT_EQ(JoinSurrogates(0xD800, 0xDC00), U'\U00010000');
    EXPECT_EQ(JoinSurrogates(0xD83D, 0xDE00), U'😀');
    EXPECT_EQ(JoinSurrogates(0xDBFF, 0xDFFF), U'\U0010FFFF');
    EXPECT_EQ(JoinSurrogates(0xDC00, 0xD800), std::nullopt);  // the wrong way round
    EXPECT_EQ(JoinSurrogates(0xD800, 0xD800), std::nullopt);  // two highs
    EXPECT_EQ(JoinSurrogates(0xDC00, 0xDC00), std::nullopt);  // two lows
    EXPECT_EQ(JoinSurrogates(0xD7FF, 0xDC00), std::nullopt);
    EXPECT_EQ(JoinSurrogates(0xD800, 0xE000), std::nullopt);
    EXPECT_EQ(JoinSurrogates(0xD800, 0xDBFF), std::nullopt);
    EXPECT_EQ(JoinSurrogates(U'a', 0xDC00), std::nullopt);
    EXPECT_FALSE(IsSurrogate(0xD7FF));
    EXPECT_TRUE(IsSurrogate(0xD800));
    EXPECT_TRUE(IsSurrogate(0xDFFF));
    EXPECT_FALSE(IsSurrogate(0xE000));
}

TEST(Utf8, CountingNeverPassesTheEnd)
{
    EXPECT_EQ(OffsetAfterCharacters("文", 1000), 3u);
    EXPECT_EQ(CutToColumns("文", 1000), "文");
    EXPECT_EQ(OffsetAfterCharacters("\xF0\x9F", 1), 1u);
}

TEST(InvisibleCharacters, KindsOfTheCharactersAServerCouldHideBehind)
{
    const struct {
        char32_t c;
        bool invisible;
        bool blank;
    } cases[] = {
        {U'\0', true, false},          {U'\x1B', true, false},        {U'\x7F', true, false},
        {U'\u0085', true, false},      {U'\u009B', true, false},      {U'\u00AD', true, false},
        {U'\u034F', true, false},      {U'\u061C', true, false},      {U'\u180E', true, false},
        {U'\u200B', true, false},      {U'\u200D', true, false},      {U'\u200E', true, false},
        {U'\u2028', true, false},      {U'\u2029', true, false},      {U'\u202E', true, false},
        {U'\u2060', true, false},      {U'\u2065', true, false},      {U'\u2066', true, false},
        {U'\u3164', true, false},      {U'\uFE0F', true, false},      {U'\uFEFF', true, false},
        {U'\uFFA0', true, false},      {U'\uFFF0', true, false},      {U'\uFFFB', true, false},
        {U'\U0001343F', true, false},  {U'\U0001D173', true, false},  {U'\U000E0000', true, false},
        {U'\U000E0041', true, false},  {U'\U000E0FFF', true, false},  {U' ', false, true},
        {U'\u00A0', false, true},      {U'\u1680', false, true},      {U'\u2000', false, true},
        {U'\u200A', false, true},      {U'\u202F', false, true},      {U'\u205F', false, true},
        {U'\u3000', false, true},      {U'a', false, false},          {U'\u00E9', false, false},
        {U'\u0301', false, false},     {U'文', false, false},         {U'\uFFFC', false, false},
        {U'\uFFFD', false, false},     {U'\U0001F600', false, false}, {U'\U000E1000', false, false},
        {U'\U0010FFFD', false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsInvisible(c.c), c.invisible) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(IsBlank(c.c), c.blank) << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace quellbrook
