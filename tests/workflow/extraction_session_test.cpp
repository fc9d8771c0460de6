#include "workflow/extraction_session.h"

#include <gtest/gtest.h>

#include "current_directory.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "workflow/workflow_error.h"

#include <thread>

namespace quellbrook {
namespace {

using standin::Reply;

class ExtractionSessionTest : public testing::Test {
protected:
    testing_support::ScratchDirectory directory;
    standin::StandInHost host;
    standin::FakeFileHost fileHost{host, 7u};
    ExtractionSession session{host.url()};
};

TEST_F(ExtractionSessionTest, RunsTheWholeFlowEndToEnd)
{
    const standin::SampleShare sample;
    fileHost.addShare(sample);

    const SharePageInfo info = session.Analyse(fileHost.shareUrl(sample.fileId));
    ASSERT_TRUE(info.recognised);
    EXPECT_EQ(info.statusText, "【文件名】:" + sample.fileName + "【文件大小】:" + sample.fileSize + " ");
    EXPECT_EQ(session.share().HashKey, sample.hashKey);

    const Picture picture = session.FetchVerificationImage();
    EXPECT_GT(picture.width, 0);
    EXPECT_EQ(picture.rgba.size(), static_cast<std::size_t>(picture.width * picture.height * 4));

    const DownloadAddresses addresses = session.ExtractAddresses(fileHost.lastIssuedCode());
    ASSERT_TRUE(addresses.plain && addresses.thunder && addresses.xuanfeng && addresses.flashget);
    EXPECT_EQ(*addresses.plain, sample.plainAddress);
    EXPECT_EQ(*addresses.xuanfeng, "qqdl://" + standin::Base64(sample.plainAddress));
    EXPECT_TRUE(addresses.thunder->starts_with("thunder://"));
    EXPECT_TRUE(addresses.flashget->starts_with("flashget://"));
}

// Without a server of its own, the picture and the code go where the share page finally came from.
TEST_F(ExtractionSessionTest, WithoutAServerItFollowsTheSharePageAfterItsRedirects)
{
    const standin::SampleShare sample;
    fileHost.addShare(sample);
    standin::StandInHost entrance;
    entrance.onAny([&](const auto&) { return Reply::Redirect(301, fileHost.shareUrl(sample.fileId)); });
    ExtractionSession following{std::nullopt};

    EXPECT_THROW(following.FetchVerificationImage(), WorkflowError);  // no page, no server yet
    ASSERT_TRUE(following.Analyse(entrance.url("/file/" + sample.fileId)).recognised);
    following.FetchVerificationImage();
    EXPECT_TRUE(following.ExtractAddresses(fileHost.lastIssuedCode()).plain);

    ASSERT_EQ(entrance.requests().size(), 1u);
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/randcodeV2.php");
    EXPECT_EQ(requests[2].path, "/guest_loginV2.php");
}

TEST_F(ExtractionSessionTest, TheImagesCookieGoesBackWithThePostButNotWithPageFetches)
{
    fileHost.addShare({});
    session.Analyse(fileHost.shareUrl("12345678"));
    session.FetchVerificationImage();
    session.ExtractAddresses("0000");
    session.Analyse(fileHost.shareUrl("12345678"));

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].path, "/randcodeV2.php");
    EXPECT_EQ(requests[1].header("Cookie"), "");
    EXPECT_EQ(requests[2].path, "/guest_loginV2.php");
    EXPECT_TRUE(requests[2].header("Cookie").starts_with("PHPSESSID=")) << requests[2].header("Cookie");
    EXPECT_EQ(requests[3].header("Cookie"), "");
}

TEST_F(ExtractionSessionTest, AWrongCodeAfterARightOneFindsNothing)
{
    fileHost.addShare({});
    session.Analyse(fileHost.shareUrl("12345678"));
    session.FetchVerificationImage();
    const std::string code = fileHost.lastIssuedCode();
    EXPECT_TRUE(session.ExtractAddresses(code).plain.has_value());

    const std::string wrong = code == "0000" ? "1111" : "0000";
    const DownloadAddresses second = session.ExtractAddresses(wrong);
    EXPECT_FALSE(second.plain || second.thunder || second.xuanfeng || second.flashget);
}

TEST_F(ExtractionSessionTest, CancelEndsTheTransferInFlightAndEveryLaterOne)
{
    host.on("/file/1", [](const auto&) { return Reply::NeverAnswer(); });
    std::thread canceller([this] {
        host.waitForRequests(1, std::chrono::seconds(5));
        session.Cancel();
    });
    const auto kindOf = [](const auto& action) {
        try {
            action();
        } catch (const WorkflowError& error) {
            return error.kind();
        }
        return ErrorKind::Internal;
    };
    EXPECT_EQ(kindOf([&] { session.Analyse(host.url("/file/1")); }), ErrorKind::Cancelled);
    canceller.join();
    EXPECT_EQ(kindOf([&] { session.FetchVerificationImage(); }), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace quellbrook
