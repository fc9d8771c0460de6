#include "workflow/share_page.h"

#include <gtest/gtest.h>

#include <utility>

#include "hostile_answers.h"
#include "standin/stand_in_host.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using standin::Reply;
using standin::StandInHost;

const std::string kDescription =
    R"(<meta name="description" content="报告 终稿.pdf 免费高速下载，文件大小：1.5 MB，文件上传于2026-01-01" />)";

std::string Page(const std::string& description, const std::string& hashKey)
{
    return "<html><head>\n" + description + "\n</head><body>\n" + hashKey + "\n</body></html>";
}

class AnalyseSharePageTest : public testing::Test {
protected:
    void Serve(const std::string& path, std::string page, std::string contentType = "text/html; charset=utf-8")
    {
        host.on(path, [page = std::move(page), contentType = std::move(contentType)](const auto&) {
            return Reply::Html(page, contentType);
        });
    }

    StandInHost host;
    CurrentShare share;
};

TEST_F(AnalyseSharePageTest, ReadsNameSizeAndHashKey)
{
    Serve("/file/42", Page(kDescription, R"(<input name="hash_key" value="k42"/>)"));

    const SharePageInfo info = AnalyseSharePage(share, "  " + host.url("/file/42") + " ");

    EXPECT_TRUE(info.recognised);
    EXPECT_EQ(info.fileName, "报告 终稿.pdf");
    EXPECT_EQ(info.fileSize, "1.5 MB");
    EXPECT_EQ(info.statusText, "【文件名】:报告 终稿.pdf【文件大小】:1.5 MB ");
    EXPECT_EQ(share.PageUrl, host.url("/file/42"));
    EXPECT_EQ(share.FileId, "42");
    EXPECT_EQ(share.HashKey, "k42");
}

TEST_F(AnalyseSharePageTest, AnUnrecognisedPageSaysSoAndLeavesTheHashKey)
{
    share.HashKey = "earlier";
    Serve("/file/1", R"(<input name="hash_key" value="ignored"/> no description here)");
    Serve("/file/2", "<meta name=\"description\" content=\"split\n over lines\" />");

    for (const char* path : {"/file/1", "/file/2"}) {
        const SharePageInfo info = AnalyseSharePage(share, host.url(path));
        EXPECT_FALSE(info.recognised);
        EXPECT_EQ(info.statusText, std::string(kAnalysisFailedText));
        EXPECT_EQ(share.HashKey, "earlier");
    }
    EXPECT_EQ(share.FileId, "2");
}

TEST_F(AnalyseSharePageTest, OtherWordingKeepsTheStatusLineButGoesOn)
{
    Serve("/file/3", Page(R"(<meta name="description" content="just a file" />)", R"("hash_key" value="k3"/>)"));
    const SharePageInfo info = AnalyseSharePage(share, host.url("/file/3"));
    EXPECT_TRUE(info.recognised);
    EXPECT_FALSE(info.statusText.has_value());
    EXPECT_EQ(info.fileName, "");
    EXPECT_EQ(share.HashKey, "k3");
}

// A real share page served as plain "text/html": read as Latin-1, the byte 0x85 inside "免" would be
// a line break and the description would no longer stand on one line.
TEST_F(AnalyseSharePageTest, APageWithoutCharsetIsReadAsUtf8WhenItIsValidUtf8)
{
    Serve("/file/4", Page(kDescription, R"("hash_key" value="k4"/>)"), "text/html");
    const SharePageInfo info = AnalyseSharePage(share, host.url("/file/4"));
    EXPECT_TRUE(info.recognised);
    EXPECT_EQ(info.fileName, "报告 终稿.pdf");
    EXPECT_EQ(info.fileSize, "1.5 MB");
    EXPECT_EQ(share.HashKey, "k4");
}

// Bytes that are not UTF-8 are read as Latin-1: the ASCII patterns still find the description and
// the hash key, the Chinese wording of the name and size cannot match.
TEST_F(AnalyseSharePageTest, APageWithoutCharsetThatIsNotUtf8IsReadAsLatin1)
{
    share.HashKey = "earlier";
    Serve("/file/5", testing_support::Encode(Page(kDescription, R"("hash_key" value="k5"/>)"), "GBK"), "text/html");
    const SharePageInfo info = AnalyseSharePage(share, host.url("/file/5"));
    EXPECT_TRUE(info.recognised);
    EXPECT_FALSE(info.statusText.has_value());
    EXPECT_EQ(share.HashKey, "k5");
}

TEST_F(AnalyseSharePageTest, AHashKeyIsKeptWhenAbsentAndTakenWhenEmpty)
{
    Serve("/file/5", Page(kDescription, R"("hash_key" value="first"/>)"));
    Serve("/file/6", Page(kDescription, ""));
    Serve("/file/7", Page(kDescription, R"("hash_key" value=""/>)"));

    AnalyseSharePage(share, host.url("/file/5"));
    AnalyseSharePage(share, host.url("/file/6"));
    EXPECT_EQ(share.HashKey, "first");
    EXPECT_EQ(share.FileId, "6");
    AnalyseSharePage(share, host.url("/file/7"));
    EXPECT_EQ(share.HashKey, "");
}

TEST_F(AnalyseSharePageTest, AFailedFetchHasAlreadySetAddressAndFileId)
{
    share.HashKey = "kept";
    host.on("/file/9", [](const auto&) { return Reply::Status(404, "Not Found"); });
    try {
        AnalyseSharePage(share, host.url("/file/9"));
        FAIL() << "the fetch should fail";
    } catch (const WorkflowError& error) {
        EXPECT_STREQ(error.what(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(error.kind(), ErrorKind::HttpStatus);
    }
    EXPECT_EQ(share.PageUrl, host.url("/file/9"));
    EXPECT_EQ(share.FileId, "9");
    EXPECT_EQ(share.HashKey, "kept");
}

TEST_F(AnalyseSharePageTest, AnEmptyAddressFailsForWantOfAHost)
{
    try {
        AnalyseSharePage(share, "   ");
        ADD_FAILURE() << "an address without a host was fetched";
    } catch (const WorkflowError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::RefusedAddress) << error.what();
    }
    EXPECT_EQ(share.PageUrl, "http://");
    EXPECT_EQ(share.FileId, "//");
}

}  // namespace
}  // namespace quellbrook
