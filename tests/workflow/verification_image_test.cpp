#include "workflow/verification_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "current_directory.h"
#include "standin/png_writer.h"
#include "standin/stand_in_host.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using standin::Reply;
using standin::StandInHost;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class VerificationImageTest : public testing::Test {
protected:
    void ServeImage(std::string bytes)
    {
        host.on("/randcodeV2.php", [bytes](const auto&) {
            return Reply::Status(200)
                .header("Content-Type", "image/png")
                .header("Set-Cookie", "PHPSESSID=s1; path=/")
                .body(bytes);
        });
    }
    std::string FailureOfFetch()
    {
        try {
            FetchVerificationImage(share, client, host.url());
        } catch (const WorkflowError& error) {
            return error.what();
        }
        return "no failure";
    }

    testing_support::ScratchDirectory directory;
    StandInHost host;
    FormClient client;
    CurrentShare share{"http://h/file/42", "42", "k"};
    const std::string png = standin::EncodeRgbaPng(2, 1, {255, 0, 0, 255, 0, 0, 255, 128});
};

TEST_F(VerificationImageTest, FetchesDecodesAndDeletesTheImage)
{
    ServeImage(png);
    const Picture picture = FetchVerificationImage(share, client, host.url());

    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 1);
    EXPECT_EQ(picture.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    EXPECT_FALSE(fs::exists(directory.path() / "yzm.png"));

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/randcodeV2.php?fid=42&rand=0.7062261414248496");
    EXPECT_EQ(requests[0].header("If-Modified-Since"), "0");
}

TEST_F(VerificationImageTest, TheFileIdIsEncodedSoItCannotAddParameters)
{
    ServeImage(png);
    share.FileId = "7?u=http://x#y&rand=1";
    FetchVerificationImage(share, client, host.url());
    share.FileId = "";
    FetchVerificationImage(share, client, host.url());

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/randcodeV2.php?fid=7%3Fu%3Dhttp%3A%2F%2Fx%23y%26rand%3D1&rand=0.7062261414248496");
    EXPECT_EQ(requests[1].target, "/randcodeV2.php?fid=&rand=0.7062261414248496");
}

TEST_F(VerificationImageTest, ABrokenImageStaysOnDiskUntilTheNextGoodOne)
{
    ServeImage("<html>not an image</html>");
    EXPECT_NE(FailureOfFetch(), "no failure");
    EXPECT_EQ(ReadFile(directory.path() / "yzm.png"), "<html>not an image</html>");

    ServeImage(png);
    EXPECT_EQ(FetchVerificationImage(share, client, host.url()).width, 2);
    EXPECT_FALSE(fs::exists(directory.path() / "yzm.png"));
}

TEST_F(VerificationImageTest, AnAnswerOfAnyStatusIsDecoded)
{
    host.on("/randcodeV2.php",
            [this](const auto&) { return Reply::Status(404).header("Content-Type", "text/html").body(png); });
    EXPECT_EQ(FetchVerificationImage(share, client, host.url()).height, 1);
}

TEST_F(VerificationImageTest, AFileThatCannotBeCreatedFailsWithTheFileSystemsMessage)
{
    ServeImage(png);
    fs::create_directory(directory.path() / "yzm.png");
    EXPECT_EQ(FailureOfFetch(), "Cannot create " + (directory.path() / "yzm.png").string() + ": Is a directory");
}

TEST_F(VerificationImageTest, AnUnwritableDirectoryFailsWithTheFileSystemsMessage)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    ServeImage(png);
    fs::permissions(directory.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(FailureOfFetch(), "Cannot create " + (directory.path() / "yzm.png").string() + ": Permission denied");
}

TEST_F(VerificationImageTest, APlantedLinkIsNeverWrittenThrough)
{
    ServeImage(png);
    const fs::path victim = directory.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, directory.path() / "yzm.png");

    EXPECT_EQ(FailureOfFetch(),
              "Refusing to write " + (directory.path() / "yzm.png").string() + ": it is a symbolic link");
    EXPECT_EQ(ReadFile(victim), "precious");
}

TEST_F(VerificationImageTest, NoAnswerAtAllIsAFailureAndWritesNothing)
{
    FormClient refused;
    const std::string server = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort());
    EXPECT_THROW(FetchVerificationImage(share, refused, server), WorkflowError);
    EXPECT_FALSE(fs::exists(directory.path() / "yzm.png"));
}

}  // namespace
}  // namespace quellbrook
