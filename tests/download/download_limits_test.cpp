// The limits a download runs under that a hostile server would like to slip past: a head that
// trickles in, a body just fast enough to beat the stall limit, a length libcurl cannot hold, and
// a body that would fill the disk.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/download/file_download.h"
#include "cli/download/part_writer.h"
#include "cli/platform/file_system.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/download_fixture.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::Reply;
using testing_support::Entries;
using testing_support::ReadWhole;

class DownloadLimitsTest : public testing_support::DownloadFixture {
protected:
    DownloadLimitsTest()
    {
        limits_ = testing_support::DownloadTestLimits();
        limits_.headTime = 1s;
        limits_.lowSpeedTime = 1s;
    }

    DownloadOutcome Download(const std::string& path, int retries = 0)
    {
        DownloadRequest request = Request(path, "file.bin");
        request.retries = retries;
        request.firstRetryPause = 10ms;
        request.settings.limits = limits_;
        return FileDownload(std::move(request)).Run();
    }

    std::optional<WorkflowError> Failure(const std::string& path, int retries = 0)
    {
        try {
            Download(path, retries);
        } catch (const WorkflowError& failure) {
            return failure;
        }
        return std::nullopt;
    }

    // The file as a 200 whose head carries these Content-Length fields, one field each.
    void ServeWithLengths(const std::vector<std::string>& lengths, const std::string& body, bool closeAfter)
    {
        host_.on("/dl/file.bin", [lengths, body, closeAfter](const standin::RecordedRequest&) {
            Reply reply = Reply::Status(200);
            for (const std::string& length : lengths)
                reply.header("Content-Length", length);
            reply.body(body);
            if (closeAfter)
                reply.closeAfter();
            return reply;
        });
    }

    TransferLimits limits_;
};

// Every try of a trickling file brings a few new bytes; they are no progress below the floor, so
// the retries run out instead of starting again with each try.
TEST_F(DownloadLimitsTest, BytesBelowTheLowSpeedFloorDoNotStartTheRetriesAgain)
{
    const standin::Handler file = standin::ServeFile(std::string(3000, 'a'));
    host_.on("/dl/file.bin",
             [file](const standin::RecordedRequest& request) { return std::move(file(request).drip(10, 100ms)); });
    limits_.headTime = 30s;

    const struct {
        int retries;
        const char* says;
    } cases[] = {{1, "(after 1 retry)"}, {2, "(after 2 retries in a row)"}};
    for (const auto& c : cases) {
        const std::size_t before = host_.requests().size();
        const std::optional<WorkflowError> failure = Failure("/dl/file.bin", c.retries);

        ASSERT_TRUE(failure) << "the trickle was taken whole";
        EXPECT_EQ(failure->kind(), ErrorKind::TooSlow) << failure->what();
        EXPECT_NE(std::string(failure->what()).find(c.says), std::string::npos) << failure->what();
        EXPECT_GE(host_.requests().size() - before, static_cast<std::size_t>(c.retries) + 1);
    }
}

// A head of about 300 bytes, one byte every 50 ms: each byte beats the stall limit, the whole
// head takes far longer than its limit.
TEST_F(DownloadLimitsTest, AHeadThatTricklesInEndsAtTheHeadLimit)
{
    host_.on("/dl/file.bin", [](const standin::RecordedRequest&) {
        return std::move(Reply::Status(200).header("X-Padding", std::string(250, 'p')).body("abc").drip(1, 50ms));
    });

    const std::optional<WorkflowError> failure = Failure("/dl/file.bin");

    ASSERT_TRUE(failure) << "the trickling head was waited for";
    EXPECT_EQ(failure->kind(), ErrorKind::OverallTimeout) << failure->what();
    EXPECT_NE(std::string(failure->what()).find("head"), std::string::npos) << failure->what();
    EXPECT_FALSE(fs::exists(directory_ / "file.bin"));
}

// 100 bytes a second, each piece well within the stall limit, under a floor of 1024 a second.
TEST_F(DownloadLimitsTest, ABodyBelowTheLowSpeedFloorEndsAndKeepsThePart)
{
    host_.on("/dl/file.bin", [](const standin::RecordedRequest&) {
        return std::move(Reply::Status(200).body(std::string(3000, 'a')).drip(10, 100ms));
    });
    limits_.headTime = 30s;  // the head comes dripping too

    const std::optional<WorkflowError> failure = Failure("/dl/file.bin");

    ASSERT_TRUE(failure) << "the slow body was taken whole";
    EXPECT_EQ(failure->kind(), ErrorKind::TooSlow) << failure->what();
    EXPECT_NE(std::string(failure->what()).find("less than 1024 bytes a second for 1 s"), std::string::npos)
        << failure->what();
    EXPECT_NE(std::string(failure->what()).find("kept"), std::string::npos) << failure->what();
    EXPECT_FALSE(fs::exists(directory_ / "file.bin"));
    const std::string part = ReadWhole(directory_ / "file.bin.part");
    EXPECT_FALSE(part.empty());
    EXPECT_EQ(part, std::string(part.size(), 'a'));
}

TEST_F(DownloadLimitsTest, ABodyAboveTheFloorOrWithNoFloorIsTakenWhole)
{
    const struct {
        const char* name;
        std::uint64_t floor;
        std::size_t pieceBytes;
    } cases[] = {
        {"FastEnoughForSeveralWindows", 1024, 4000},  // 40 000 bytes a second for 3 s
        {"FloorTurnedOff", 0, 10},                    // 100 bytes a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t size = c.pieceBytes * 30;
        host_.on("/dl/file.bin", [&](const standin::RecordedRequest&) {
            return std::move(Reply::Status(200).body(std::string(size, 'b')).drip(c.pieceBytes, 100ms));
        });
        limits_.lowSpeedBytes = c.floor;
        limits_.headTime = 30s;

        const DownloadOutcome outcome = Download("/dl/file.bin");

        EXPECT_EQ(outcome.bytes, size);
        EXPECT_EQ(ReadWhole(outcome.path), std::string(size, 'b'));
        fs::remove(outcome.path);
    }
}

// libcurl reads a length of 2^63 or more as unknown and would take the short body for the file.
TEST_F(DownloadLimitsTest, ALengthThatIsNotOneNumberBelowTwoToThe63IsRefused)
{
    const struct {
        const char* name;
        std::vector<std::string> lengths;  // one Content-Length field each
        // libcurl refuses a value it cannot begin to read itself, before the tool sees the field.
        ErrorKind kind = ErrorKind::HttpStatus;
    } cases[] = {
        {"TwoToThe63", {"9223372036854775808"}},
        {"TwoToThe64", {"18446744073709551616"}},
        {"TwentyDigits", {"99999999999999999999"}},
        {"Negative", {"-1"}, ErrorKind::Network},
        {"Signed", {"+5"}},
        {"Hexadecimal", {"0x5"}},
        {"TrailingLetters", {"5abc"}},
        {"Empty", {""}, ErrorKind::Network},
        {"UnequalList", {"5, 6"}},
        {"EmptyInList", {"5,"}},
        {"TwoUnequalFields", {"5", "6"}},
        {"ThreeFieldsOneOff", {"5", "5", "50"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeWithLengths(c.lengths, "short", true);

        const std::optional<WorkflowError> failure = Failure("/dl/file.bin");

        ASSERT_TRUE(failure) << "a body was published under that length";
        EXPECT_EQ(failure->kind(), c.kind) << failure->what();
        EXPECT_NE(std::string(failure->what()).find("ength"), std::string::npos) << failure->what();
        EXPECT_EQ(Entries(directory_).count("file.bin"), 0u);
    }
}

TEST_F(DownloadLimitsTest, RepeatedEqualLengthsAreOneLength)
{
    const struct {
        const char* name;
        std::vector<std::string> lengths;
    } cases[] = {
        {"List", {"5, 5"}},
        {"ListWithTabs", {"5\t,\t5,5"}},
        {"TwoFields", {"5", "5"}},
        {"LeadingZeros", {"00005"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeWithLengths(c.lengths, "whole", false);

        const DownloadOutcome outcome = Download("/dl/file.bin");

        EXPECT_EQ(ReadWhole(outcome.path), "whole");
        fs::remove(outcome.path);
    }
}

// A file system with that much room left, in place of the real one.
PartWriter::SpaceQuery FakeSpace(const std::uint64_t& available)
{
    return [&available](const cli::platform::SystemFile&) { return std::optional<std::uint64_t>(available); };
}

cli::platform::SystemFile NewFile(const fs::path& path)
{
    return cli::platform::SystemFile(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

TEST_F(DownloadLimitsTest, ThePartWriterStopsBeforeTheFreeSpaceMarginAndKeepsWhatCame)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const struct {
        const char* name;
        std::uint64_t available;
        std::size_t writes;  // of a 1 MiB piece, written directly
        bool stops;
    } cases[] = {
        {"PlentyOfRoom", 500 * kMiB, 3, false},
        {"JustAboveTheMargin", 64 * kMiB + kMiB, 1, false},
        {"IntoTheMargin", 64 * kMiB + kMiB - 1, 1, true},
        {"BelowTheMargin", 10 * kMiB, 1, true},
        {"NoRoomAtAll", 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = directory_ / "writer.part";
        const cli::platform::SystemFile file = NewFile(path);
        const std::uint64_t available = c.available;
        PartWriter writer(file, path.string(), FakeSpace(available));
        const std::string piece(PartWriter::kDirectBytes, 'c');
        bool stopped = false;
        try {
            for (std::size_t i = 0; i < c.writes; ++i)
                writer.Append(piece);
        } catch (const WorkflowError& failure) {
            stopped = true;
            EXPECT_EQ(failure.kind(), ErrorKind::FileSystem);
            EXPECT_NE(std::string(failure.what()).find("is kept"), std::string::npos) << failure.what();
        }
        EXPECT_EQ(stopped, c.stops);
        EXPECT_EQ(fs::file_size(path), c.stops ? 0 : c.writes * piece.size());
    }
}

// Small pieces gather in memory; the room is looked at when they go out, and what is held still
// reaches the part when the download stops.
TEST_F(DownloadLimitsTest, HeldBytesAreCheckedWhenWrittenAndKeptWhenTheRunStops)
{
    const fs::path path = directory_ / "held.part";
    const cli::platform::SystemFile file = NewFile(path);
    std::uint64_t available = std::uint64_t{1} << 40;
    PartWriter writer(file, path.string(), FakeSpace(available));
    writer.Append("early bytes");
    writer.FlushHeldLongerThan(0ms);
    EXPECT_EQ(ReadWhole(path), "early bytes");

    available = 0;
    writer.Append(", late bytes");
    EXPECT_THROW(writer.FlushHeldLongerThan(0ms), WorkflowError);
    EXPECT_THROW(writer.Append(std::string(PartWriter::kBlockBytes, 'x')), WorkflowError);
    writer.Flush();
    EXPECT_EQ(ReadWhole(path).substr(0, 23), "early bytes, late bytes");
}

// Where the system cannot tell its room, the download goes on as before.
TEST_F(DownloadLimitsTest, AnUnknownFreeSpaceDoesNotStopTheWriter)
{
    const fs::path path = directory_ / "unknown.part";
    const cli::platform::SystemFile file = NewFile(path);
    PartWriter writer(file, path.string(),
                      [](const cli::platform::SystemFile&) { return std::optional<std::uint64_t>(); });
    writer.Append(std::string(PartWriter::kDirectBytes, 'u'));
    EXPECT_EQ(fs::file_size(path), PartWriter::kDirectBytes);
}

}  // namespace
}  // namespace quellbrook::download
