#include "workflow/verification_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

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
        host.on("/randcodeV2.php", [bytes = std::move(bytes)](const auto&) {
            return Reply::Status(200)
                .header("Content-Type", "image/png")
                .header("Set-Cookie", "PHPSESSID=s1; path=/")
                .body(bytes);
        });
    }
    struct Failure {
        std::string message = "no failure";
        ErrorKind kind = ErrorKind::Internal;
    };
    Failure FetchFailure()
    {
        try {
            FetchVerificationImage(share, client, host.url());
        } catch (const WorkflowError& error) {
            return {error.what(), error.kind()};
        }
        return {};
    }
    std::string FailureOfFetch() { return FetchFailure().message; }
    fs::path imagePath() const { return directory.path() / "yzm.png"; }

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
    EXPECT_EQ(FetchFailure().kind, ErrorKind::BadImage);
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
    const Failure failure = FetchFailure();
    EXPECT_EQ(failure.message, "Cannot create " + (directory.path() / "yzm.png").string() + ": Is a directory");
    EXPECT_EQ(failure.kind, ErrorKind::FileSystem);
}

TEST_F(VerificationImageTest, AnUnwritableDirectoryFailsWithTheFileSystemsMessage)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    ServeImage(png);
    fs::permissions(directory.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(FailureOfFetch(), "Cannot create " + (directory.path() / "yzm.png").string() + ": Permission denied");
}

// Sets a file size limit for the life of the object, so a write fails even for root, with the
// file system's own "File too large" rather than a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*previousHandler_)(int);
    rlimit previous_{};
};

// CI runs as root, which writes into read-only directories; a file size limit fails the write all
// the same. The file is left, closed, for the next fetch to replace.
TEST_F(VerificationImageTest, AFailedWriteFailsWithTheFileSystemsMessageAndLeavesTheFile)
{
    ServeImage(png);
    Failure failure;
    {
        const FileSizeLimit limit(10);
        failure = FetchFailure();
    }
    EXPECT_EQ(failure.message, "Cannot write " + imagePath().string() + ": File too large");
    EXPECT_EQ(failure.kind, ErrorKind::FileSystem);
    EXPECT_EQ(ReadFile(imagePath()), png.substr(0, 10));

    EXPECT_EQ(FetchVerificationImage(share, client, host.url()).width, 2);
    EXPECT_FALSE(fs::exists(imagePath()));
}

// Whatever else stands at the name is refused and left as it is, never opened: no link is
// followed and no FIFO waited on. Opening a FIFO to write waits for a reader, so an alarm ends
// the test rather than letting it hang.
TEST_F(VerificationImageTest, WhatElseStandsAtTheNameIsRefusedWithoutBlocking)
{
    ServeImage(png);
    const fs::path victim = directory.path() / "victim.txt";
    const fs::path fifo = directory.path() / "fifo";
    const std::string link = "Refusing to write " + imagePath().string() + ": it is a symbolic link";
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string message;
        fs::file_type left;
    } cases[] = {
        {"a directory", [&] { fs::create_directory(imagePath()); },
         "Cannot create " + imagePath().string() + ": Is a directory", fs::file_type::directory},
        {"a link to a file", [&] { fs::create_symlink(victim, imagePath()); }, link, fs::file_type::symlink},
        {"a dangling link", [&] { fs::create_symlink(directory.path() / "nowhere", imagePath()); }, link,
         fs::file_type::symlink},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(imagePath().c_str(), 0600), 0); },
         "Refusing to write " + imagePath().string() + ": it is not a regular file", fs::file_type::fifo},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             fs::create_symlink(fifo, imagePath());
         },
         link, fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "precious";
        c.plant();
        ::alarm(10);
        const Failure failure = FetchFailure();
        ::alarm(0);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.kind, ErrorKind::FileSystem);
        EXPECT_EQ(fs::symlink_status(imagePath()).type(), c.left);
        EXPECT_EQ(ReadFile(victim), "precious");
        fs::remove_all(imagePath());
        fs::remove(fifo);
    }
}

// A stale file under the name is removed, not written through: a hard link planted there keeps
// what it links to.
TEST_F(VerificationImageTest, AStaleFileIsReplacedNotWrittenThrough)
{
    ServeImage(png);
    const fs::path victim = directory.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_hard_link(victim, imagePath());

    EXPECT_EQ(FetchVerificationImage(share, client, host.url()).width, 2);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::exists(imagePath()));
}

// Two fetches into one directory at once (two sessions, or two processes) each decode their own
// image, neither fails because of the other, and the name is not left behind.
// Pixels that do not compress, so each image takes a while to write and read back.
std::vector<std::uint8_t> NoisyPixels(int side, std::uint32_t seed)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
    for (auto& byte : rgba) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return rgba;
}

// Two fetches into one directory at once (two sessions, or two processes) each decode their own
// image, neither fails because of the other, and the name is not left behind.
TEST_F(VerificationImageTest, FetchesAtOnceInOneDirectoryNeverMixTheirImages)
{
    constexpr int kSide = 256;
    const std::vector<std::uint8_t> pixels = NoisyPixels(kSide, 1), otherPixels = NoisyPixels(kSide, 2);
    ServeImage(standin::EncodeRgbaPng(kSide, kSide, pixels));
    StandInHost otherHost;
    const std::string otherPng = standin::EncodeRgbaPng(kSide, kSide, otherPixels);
    otherHost.on("/randcodeV2.php", [otherPng](const auto&) { return Reply::Status(200).body(otherPng); });

    constexpr int kFetches = 100;
    auto fetchMany = [this](const std::string& server, const std::vector<std::uint8_t>& expected,
                            std::vector<std::string>& problems) {
        FormClient ownClient;
        for (int i = 0; i < kFetches; ++i) {
            try {
                if (FetchVerificationImage(share, ownClient, server).rgba != expected)
                    problems.push_back("got the other fetch's image");
            } catch (const WorkflowError& error) {
                problems.push_back(error.what());
            }
        }
    };
    std::vector<std::string> problems, otherProblems;
    std::thread first(fetchMany, host.url(), std::cref(pixels), std::ref(problems));
    std::thread second(fetchMany, otherHost.url(), std::cref(otherPixels), std::ref(otherProblems));
    first.join();
    second.join();

    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(otherProblems, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(imagePath()));
}

TEST_F(VerificationImageTest, APlantedLinkIsNeverWrittenThrough)
{
    ServeImage(png);
    const fs::path victim = directory.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, directory.path() / "yzm.png");

    const Failure failure = FetchFailure();
    EXPECT_EQ(failure.message,
              "Refusing to write " + (directory.path() / "yzm.png").string() + ": it is a symbolic link");
    EXPECT_EQ(failure.kind, ErrorKind::FileSystem);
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
