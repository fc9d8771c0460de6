#include "workflow/first_capture.h"

#include <gtest/gtest.h>

#include "workflow/scraping_patterns.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

TEST(FirstCapture, TakesTheFirstMatchOnly)
{
    const Pattern pattern(R"re(id="(.*?)")re");
    const Capture capture = FirstCapture(R"(<a id="one"> <a id="two">)", pattern, 1);
    EXPECT_TRUE(capture.found);
    EXPECT_EQ(capture.text, "one");
}

TEST(FirstCapture, NoMatchGivesNotFoundAndEmptyText)
{
    const Capture capture = FirstCapture("nothing here", patterns::Description(), 1);
    EXPECT_FALSE(capture.found);
    EXPECT_EQ(capture.text, "");
}

TEST(FirstCapture, NeverCarriesACaptureAcrossALineBreak)
{
    for (const char* lineBreak : {"\r", "\n", "\r\n", "\u2028", "\u2029", "\x0b", "\x0c", "\u0085"}) {
        const std::string page = std::string(R"(<meta name="description" content="a)") + lineBreak + R"(b" />)";
        EXPECT_FALSE(FirstCapture(page, patterns::Description(), 1).found)
            << "line break " << testing::PrintToString(lineBreak);
    }
}

TEST(FirstCapture, ALaterCompleteLineStillMatches)
{
    const std::string page =
        "<meta name=\"description\" content=\"broken\n<meta name=\"description\" content=\"whole\" />";
    EXPECT_EQ(FirstCapture(page, patterns::Description(), 1).text, "whole");
}

TEST(FirstCapture, ZeroLengthMatchesNeverCount)
{
    const Pattern optional("(x*)");
    const Capture capture = FirstCapture("abcxxd", optional, 1);
    EXPECT_TRUE(capture.found);
    EXPECT_EQ(capture.text, "xx");
    EXPECT_FALSE(FirstCapture("abc", optional, 1).found);
}

TEST(FirstCapture, AnUnsetGroupGivesEmptyText)
{
    const Pattern alternatives("a(b)?(c)");
    const Capture capture = FirstCapture("ac", alternatives, 1);
    EXPECT_TRUE(capture.found);
    EXPECT_EQ(capture.text, "");
    EXPECT_EQ(FirstCapture("ac", alternatives, 2).text, "c");
}

TEST(FirstCapture, IsCaseSensitiveAndReadsCharactersNotBytes)
{
    EXPECT_FALSE(FirstCapture(R"(<META name="description" content="x" />)", patterns::Description(), 1).found);
    const Pattern oneCharacter("<(.)>");
    EXPECT_EQ(FirstCapture("<网>", oneCharacter, 1).text, "网");
}

TEST(FirstCapture, ReadsNameAndSizeLazily)
{
    const Match match =
        FirstMatch("a，b c 免费高速下载，文件大小：1.5 MB，文件上传于 x 免费高速下载，文件大小：2，文件上传",
                   patterns::NameAndSize());
    ASSERT_TRUE(match.found);
    EXPECT_EQ(match.groups[1], "a，b c");
    EXPECT_EQ(match.groups[2], "1.5 MB");
}

TEST(FirstCapture, FailsClearlyOnInvalidTextOrAMissingGroup)
{
    EXPECT_THROW(FirstCapture("\xff<meta", patterns::Description(), 1), WorkflowError);
    EXPECT_THROW(FirstCapture(R"("local" href="x")", patterns::LocalLink(), 2), WorkflowError);
}

TEST(FirstCapture, EveryFixedPatternIsCompiledForTheJit)
{
    for (const Pattern* pattern : {&patterns::Description(), &patterns::NameAndSize(), &patterns::HashKey(),
                                   &patterns::LocalLink(), &patterns::ThunderLink(), &patterns::FlashGetLink()})
        EXPECT_TRUE(pattern->usesJit()) << pattern->text();
}

}  // namespace
}  // namespace quellbrook
