#include "cli/download/file_download.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cli/download/file_origin.h"
#include "cli/download/part_record.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/download_fixture.h"
#include "workflow/private_addresses.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::ServedFileOptions;
using standin::ServeFile;
using standin::StandInHost;
using testing_support::Entries;
using testing_support::FileBytes;
using testing_support::ReadWhole;
using testing_support::WriteWhole;

class FileDownloadTest : public testing_support::DownloadFixture {
protected:
    // Runs one download of path under serverName and returns its outcome; any WorkflowError thrown
    // escapes into the test and fails it.
    DownloadOutcome Download(const std::string& path, const std::string& serverName)
    {
        return FileDownload(Request(path, serverName)).Run();
    }

    // Runs a download that must fail through the fixture's FailureOf, which reports a test failure
    // itself when the run ends without throwing.
    WorkflowError Failure(const std::string& path, const std::string& serverName)
    {
        return FailureOf(Request(path, serverName));
    }

    // An earlier run's part with the record it kept, for the file at that path.
    void PlantPart(const std::string& name, const std::string& bytes, const std::string& path, std::uint64_t length,
                   const std::string& validator = kTag)
    {
        // The part holds only the given bytes; whether they match the server's file is up to the
        // caller, so a test can plant a wrong or foreign head.
        WriteWhole(directory_ / (name + ".part"), bytes);
        // The record names host_'s address for path, so it matches a later run only when that run
        // asks for the same path on the same host.
        WriteWhole(directory_ / (name + ".part.info"), FormatPartRecord({host_.url(path), validator, length}).value());
    }

    // Served-file options whose only change is the ETag kTag, so a record planted with the default
    // validator matches what the server sends.
    static ServedFileOptions Tagged()
    {
        ServedFileOptions options;
        options.etag = kTag;
        return options;
    }

    // A strong entity tag with its quotes, as a header carries it; PlantPart records it by
    // default.
    static inline const std::string kTag = "\"v1\"";
};

TEST_F(FileDownloadTest, DownloadsTheWholeFileUnderItsNameAndLeavesNoPartFile)
{
    const std::string bytes = FileBytes(300'000);
    host_.on("/dl/file.bin", ServeFile(bytes));

    // A non-ASCII server name checks that a name outside ASCII is kept as it is, with no escaping
    // or replacement.
    const DownloadOutcome outcome = Download("/dl/file.bin", "示例文件.zip");

    EXPECT_EQ(outcome.fileName, "示例文件.zip");
    EXPECT_EQ(outcome.path, (directory_ / "示例文件.zip").string());
    EXPECT_EQ(outcome.bytes, bytes.size());
    EXPECT_EQ(outcome.resumedFrom, 0u);
    EXPECT_EQ(ReadWhole(directory_ / "示例文件.zip"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"示例文件.zip"});
    ASSERT_EQ(host_.requests().size(), 1u);
    // An empty Range header means the first run asked for the whole file rather than a range.
    EXPECT_EQ(host_.requests()[0].header("Range"), "");
}

TEST_F(FileDownloadTest, ACutDownloadKeepsItsPartAndTheNextRunResumesItToTheExactBytes)
{
    const std::string bytes = FileBytes(200'000);
    ServedFileOptions cut;
    // The host resets the connection after 80 000 body bytes, so the first run must fail partway
    // and keep what arrived.
    cut.resetAfterBodyBytes = 80'000;
    host_.on("/dl/file.bin", ServeFile(bytes, cut));

    const WorkflowError failure = Failure("/dl/file.bin", "data.bin");
    EXPECT_NE(failure.kind(), ErrorKind::Cancelled);
    EXPECT_NE(std::string(failure.what()).find("data.bin.part is kept"), std::string::npos) << failure.what();
    EXPECT_EQ(Entries(directory_), (std::set<std::string>{"data.bin.part", "data.bin.part.info"}));
    const std::string part = ReadWhole(directory_ / "data.bin.part");
    ASSERT_GT(part.size(), 0u);
    // At most 80 000 bytes can arrive before the reset; the part must also be a prefix of the
    // file, with nothing out of place.
    ASSERT_LE(part.size(), 80'000u);
    EXPECT_EQ(part, bytes.substr(0, part.size()));

    host_.on("/dl/file.bin", ServeFile(bytes));
    host_.clearRequests();
    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    ASSERT_EQ(host_.requests().size(), 1u);
    // The second run asks from exactly the byte where the part ends; with 80 000 at most, the
    // header reads "bytes=80000-" or lower.
    EXPECT_EQ(host_.requests()[0].header("Range"), "bytes=" + std::to_string(part.size()) + "-");
    // A leading quote marks the If-Range value as an entity tag rather than a date.
    EXPECT_TRUE(host_.requests()[0].header("If-Range").starts_with("\"")) << host_.requests()[0].header("If-Range");
    EXPECT_EQ(outcome.resumedFrom, part.size());
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
}

TEST_F(FileDownloadTest, AServerThatIgnoresRangeStartsTheFileAgainFromZero)
{
    const std::string bytes = FileBytes(50'000);
    // A 70 000 byte part of 'X' bytes recorded as 90 000 long, more than the 50 000 byte file and
    // none of its bytes.
    PlantPart("data.bin", std::string(70'000, 'X'), "/dl/file.bin", 90'000);  // longer than the file, and wrong
    ServedFileOptions ignoring = Tagged();
    ignoring.honourRange = false;
    host_.on("/dl/file.bin", ServeFile(bytes, ignoring));

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    // The run still asks from the part's end; the server answers with the whole file, so the
    // result is counted as a fresh start.
    EXPECT_EQ(host_.requests()[0].header("Range"), "bytes=70000-");
    EXPECT_EQ(outcome.resumedFrom, 0u);
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
}

TEST_F(FileDownloadTest, AServerThatIgnoresRangeForTheSameFileSaysItDoesNotResume)
{
    const std::string bytes = FileBytes(50'000);
    // The record holds the right address, validator and length, so only the server's ignoring of
    // Range makes the run start over.
    PlantPart("data.bin", bytes.substr(0, 20'000), "/dl/file.bin", bytes.size());
    ServedFileOptions ignoring = Tagged();
    ignoring.honourRange = false;
    host_.on("/dl/file.bin", ServeFile(bytes, ignoring));
    DownloadRequest request = Request("/dl/file.bin", "data.bin");
    std::vector<std::string> notices;
    request.notice = [&](const std::string& line) { notices.push_back(line); };

    FileDownload(std::move(request)).Run();

    // Exactly one notice, the one that says the resume was dropped; none that says it is resuming.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("data.bin.part: the server does not resume; starting again from zero"), std::string::npos)
        << notices[0];
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
}

TEST_F(FileDownloadTest, AResumeSaysWhereItGoesOn)
{
    const std::string bytes = FileBytes(80'000);
    PlantPart("data.bin", bytes.substr(0, 20'000), "/dl/file.bin", bytes.size());
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    DownloadRequest request = Request("/dl/file.bin", "data.bin");
    std::vector<std::string> notices;
    request.notice = [&](const std::string& line) { notices.push_back(line); };

    FileDownload(std::move(request)).Run();

    ASSERT_EQ(notices.size(), 1u);
    // 20 000 of the recorded 80 000 bytes is 25 %, which the notice prints with a space before the
    // sign.
    EXPECT_EQ(notices[0], "resuming " + (directory_ / "data.bin.part").string() + " at byte 20000 (25 %)");
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
}

// One row of the foreign-tail table: the validator planted in the record and the validator headers
// the 206 answer carries.
struct ForeignTailCase {
    const char* label;
    std::string recorded;                                      // the validator the part was begun with
    std::vector<std::pair<std::string, std::string>> headers;  // the 206's own validators
};

// Prints the label, so ctest's list and a failure show the case's name and not its header values.
void PrintTo(const ForeignTailCase& c, std::ostream* os) { *os << c.label; }

class ForeignTails : public FileDownloadTest, public ::testing::WithParamInterface<ForeignTailCase> {};

// A cache that ignores If-Range answers 206 from another version: the old head spliced onto the
// new tail must never be published; the run starts over and gets the new file whole.
TEST_P(ForeignTails, StartTheFileOverInsteadOfSplicingIt)
{
    // Two files of the same 60 000 byte length from different seeds, so a splice of the old head
    // onto the new tail would differ from newBytes.
    const std::string oldBytes = FileBytes(60'000, 1);
    const std::string newBytes = FileBytes(60'000, 2);
    PlantPart("data.bin", oldBytes.substr(0, 25'000), "/dl/file.bin", oldBytes.size(), GetParam().recorded);
    // Any ranged request gets a 206 of newBytes from byte 25 000, 35 000 bytes under "bytes
    // 25000-59999/60000"; a plain request gets newBytes whole.
    host_.on("/dl/file.bin", [&](const standin::RecordedRequest& request) {
        Reply reply = request.header("Range").empty() ? Reply::Status(200) : Reply::Status(206);
        if (!request.header("Range").empty())
            reply.header("Content-Range", "bytes 25000-59999/60000").body(newBytes.substr(25'000));
        else
            reply.body(newBytes);
        for (const auto& [name, value] : GetParam().headers)
            reply.header(name, value);
        return reply;
    });

    // The first request is ranged and gets the foreign tail; the run must drop it and ask a second
    // time for the whole file.
    Download("/dl/file.bin", "data.bin");

    // EXPECT_TRUE on the comparison keeps two 60 000 byte strings out of the failure message.
    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == newBytes);
    const auto requests = host_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries no Range, so the file comes from byte zero and not from the
    // planted head.
    EXPECT_EQ(requests[1].header("Range"), "");
}

// Used both as a Last-Modified value the 206 sends and as the validator recorded for a part.
const std::string kDate = "Tue, 15 Nov 1994 12:45:26 GMT";

// The cases cover an ETag that differs, no validator at all, a date where the record holds a tag,
// a date that differs, and a weak tag beside a matching date; none may be spliced.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignTails,
    ::testing::Values(ForeignTailCase{"other_etag", "\"v1\"", {{"ETag", "\"v2\""}}},
                      ForeignTailCase{"no_validator", "\"v1\"", {}},
                      ForeignTailCase{"date_instead_of_etag", "\"v1\"", {{"Last-Modified", kDate}}},
                      ForeignTailCase{"other_date", kDate, {{"Last-Modified", "Wed, 16 Nov 1994 12:45:26 GMT"}}},
                      ForeignTailCase{
                          "weak_etag_beside_the_date", kDate, {{"ETag", "W/\"v1\""}, {"Last-Modified", kDate}}}),
    [](const ::testing::TestParamInfo<ForeignTailCase>& info) { return std::string(info.param.label); });

TEST_F(FileDownloadTest, APartThatAlreadyHoldsEverythingIsFinishedOnTheServersRangeNotSatisfiable)
{
    // The planted part already holds all 10 000 bytes with a matching record, so the ranged
    // request starts at the file's end.
    const std::string bytes = FileBytes(10'000);
    PlantPart("data.bin", bytes, "/dl/file.bin", bytes.size());
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));

    Download("/dl/file.bin", "data.bin");

    // The part is published as it stands: the file holds the planted bytes and neither part nor
    // record remains.
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
}

TEST_F(FileDownloadTest, AResumeFromTheWrongByteIsRefusedAndThePartKept)
{
    const std::string bytes = FileBytes(10'000);
    PlantPart("data.bin", bytes.substr(0, 4000), "/dl/file.bin", bytes.size());
    // The server answers the request from byte 4000 with a 206 that starts at byte 0, which
    // disagrees with what was asked.
    host_.on("/dl/file.bin", [&](const standin::RecordedRequest&) {
        return std::move(Reply::Status(206).header("Content-Range", "bytes 0-9999/10000").body(bytes));
    });

    const WorkflowError failure = Failure("/dl/file.bin", "data.bin");

    EXPECT_EQ(failure.kind(), ErrorKind::HttpStatus);
    EXPECT_NE(std::string(failure.what()).find("resumed at byte 0"), std::string::npos) << failure.what();
    // The refusal leaves the 4000 planted bytes untouched; nothing of the answer is appended.
    EXPECT_EQ(ReadWhole(directory_ / "data.bin.part"), bytes.substr(0, 4000));
}

TEST_F(FileDownloadTest, AnExistingFileIsNeverOverwritten)
{
    const std::string bytes = FileBytes(5000);
    host_.on("/dl/file.bin", ServeFile(bytes));
    // Both the plain name and its first numbered name are taken, so the download must move on to
    // "(2)" and leave both as they were.
    WriteWhole(directory_ / "report.pdf", "mine");
    WriteWhole(directory_ / "report (1).pdf", "mine too");

    const DownloadOutcome outcome = Download("/dl/file.bin", "report.pdf");

    EXPECT_EQ(outcome.fileName, "report (2).pdf");
    EXPECT_EQ(ReadWhole(directory_ / "report.pdf"), "mine");
    EXPECT_EQ(ReadWhole(directory_ / "report (1).pdf"), "mine too");
    EXPECT_EQ(ReadWhole(directory_ / "report (2).pdf"), bytes);
}

TEST_F(FileDownloadTest, APartFileThatIsALinkIsNeitherFollowedNorResumed)
{
    const std::string bytes = FileBytes(5000);
    host_.on("/dl/file.bin", ServeFile(bytes));
    const fs::path outside = scratch_.path() / "victim";
    WriteWhole(outside, "untouched");
    // The part's name is a link to a file outside the directory; following it would write into
    // that file.
    fs::create_symlink(outside, directory_ / "data.bin.part");
    // A link to a path that does not exist still counts as a taken name, which pushes the download
    // past "data (1).bin" to "data (2).bin".
    fs::create_symlink(scratch_.path() / "nowhere", directory_ / "data (1).bin");  // a dangling link is taken too

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    EXPECT_EQ(outcome.fileName, "data (2).bin");
    EXPECT_EQ(ReadWhole(outside), "untouched");
    EXPECT_EQ(ReadWhole(directory_ / "data (2).bin"), bytes);
    // The dangling link's target was never created, so nothing was written through that link.
    EXPECT_FALSE(fs::exists(scratch_.path() / "nowhere"));
}

// One row of the name table: what the server announces and the name the file must land under in
// the directory.
struct LandingCase {
    const char* label;
    std::string serverName;
    std::string expected;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.label; }

// Each case downloads /dl/fallback.dat, so a name that leaves nothing usable falls back to the
// address's last segment.
class HostileNames : public FileDownloadTest, public ::testing::WithParamInterface<LandingCase> {};

// Besides the landing name, the test checks that the scratch directory holds only "downloads", so
// nothing was written beside or above it.
TEST_P(HostileNames, LandInsideTheDirectoryUnderTheExpectedName)
{
    const std::string bytes = FileBytes(1000);
    host_.on("/dl/fallback.dat", ServeFile(bytes));

    const DownloadOutcome outcome = Download("/dl/fallback.dat", GetParam().serverName);

    EXPECT_EQ(outcome.fileName, GetParam().expected);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{GetParam().expected});
    EXPECT_EQ(ReadWhole(directory_ / GetParam().expected), bytes);
    EXPECT_EQ(Entries(scratch_.path()), std::set<std::string>{"downloads"});  // nothing beside or above it
}

// Builds a name of the given count of "档", which takes three bytes in UTF-8, so 100 characters
// make a 300 byte name.
std::string Chinese(int characters)
{
    std::string text;
    for (int i = 0; i < characters; ++i)
        text += "档";
    return text;
}

// 81 characters are 243 bytes, and a further character would make 246, more than 244; with ".rar"
// 80 characters give 240 + 4 = 244. The control-character case drops its control bytes and keeps
// the printable rest. "../../x" and "/tmp/x.sh" lose their separators, and ".." and "" fall back
// to fallback.dat.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileNames,
    ::testing::Values(LandingCase{"parent_path", "../../x", "x"}, LandingCase{"separator", "a/b", "ab"},
                      LandingCase{"dot_dot", "..", "fallback.dat"},
                      // 300 bytes; the file takes 244 of them, so that NAME.part.info fits in 255 as well.
                      LandingCase{"chinese_300_bytes", Chinese(100), Chinese(81)},
                      LandingCase{"chinese_300_bytes_with_extension", Chinese(100) + ".rar", Chinese(80) + ".rar"},
                      // Never the part or the record of another download's NAME.
                      LandingCase{"part_suffix", "x.part", "x.part_"},
                      LandingCase{"record_suffix", "x.part.info", "x.part.info_"},
                      LandingCase{"control_characters", "\x1b]52;c;aGk=\x07name\r\x7f.txt", "]52;c;aGk=name.txt"},
                      LandingCase{"empty", "", "fallback.dat"}, LandingCase{"absolute", "/tmp/x.sh", "tmpx.sh"}),
    [](const ::testing::TestParamInfo<LandingCase>& info) { return std::string(info.param.label); });

TEST_F(FileDownloadTest, CancelStopsAtOnceAndKeepsThePartFile)
{
    const std::string bytes = FileBytes(2'000'000);
    // The served file comes 4096 bytes every 20 ms, about 200 KiB a second, so 2 000 000 bytes
    // would take close to ten seconds to arrive in full.
    host_.on("/dl/slow.bin", [serve = ServeFile(bytes)](const standin::RecordedRequest& request) {
        Reply reply = serve(request);
        reply.drip(4096, std::chrono::milliseconds(20));
        return reply;
    });
    DownloadRequest request = Request("/dl/slow.bin", "slow.bin");
    std::chrono::steady_clock::time_point cancelledAt;
    request.progress = [&](const DownloadProgress& progress) {
        // The flag is set once, at the first report of 20 000 bytes or more; cancelledAt marks
        // that moment for the timing check.
        if (progress.received >= 20'000 && !cancel_) {
            cancelledAt = std::chrono::steady_clock::now();
            cancel_ = true;
        }
    };

    try {
        FileDownload(std::move(request)).Run();
        FAIL() << "the download was not cancelled";
    } catch (const WorkflowError& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::Cancelled);
    }

    // The run must end within one second of the flag, far sooner than the rest of the file could
    // arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(1));
    EXPECT_EQ(Entries(directory_), (std::set<std::string>{"slow.bin.part", "slow.bin.part.info"}));
    const std::string part = ReadWhole(directory_ / "slow.bin.part");
    EXPECT_GE(part.size(), 20'000u);
    // The kept part holds at least the 20 000 bytes reported and is an exact prefix of the file.
    EXPECT_EQ(part, bytes.substr(0, part.size()));
}

TEST_F(FileDownloadTest, ProgressCountsUpToTheAnnouncedTotal)
{
    const std::string bytes = FileBytes(100'000);
    // With 30 000 of 100 000 bytes planted, every report must show the server's full total, the
    // resume point and a count that starts from it.
    PlantPart("data.bin", bytes.substr(0, 30'000), "/dl/file.bin", bytes.size());
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    DownloadRequest request = Request("/dl/file.bin", "data.bin");
    std::vector<DownloadProgress> seen;
    request.progress = [&](const DownloadProgress& progress) { seen.push_back(progress); };

    FileDownload(std::move(request)).Run();

    ASSERT_FALSE(seen.empty());
    // The last report is marked finished and counts the whole file, planted bytes included.
    EXPECT_TRUE(seen.back().finished);
    EXPECT_EQ(seen.back().received, bytes.size());
    for (const DownloadProgress& progress : seen) {
        EXPECT_EQ(progress.total, bytes.size());
        EXPECT_EQ(progress.resumedFrom, 30'000u);
        EXPECT_GE(progress.received, 30'000u);
    }
}

TEST_F(FileDownloadTest, AnAnswerThatIsNotTheFileLeavesNothingBehind)
{
    host_.on("/dl/gone.bin", [](const standin::RecordedRequest&) {
        // The HTML body of a 404 must not be taken for the file, nor leave a part behind.
        return std::move(Reply::Status(404).body("<html>not here</html>"));
    });

    const WorkflowError failure = Failure("/dl/gone.bin", "gone.bin");

    EXPECT_EQ(failure.kind(), ErrorKind::HttpStatus);
    EXPECT_NE(std::string(failure.what()).find("404"), std::string::npos) << failure.what();
    EXPECT_TRUE(Entries(directory_).empty());
}

TEST_F(FileDownloadTest, ABodyShorterThanAnnouncedIsNotRenamed)
{
    const std::string bytes = FileBytes(10'000);
    host_.on("/dl/short.bin", [&](const standin::RecordedRequest&) {
        // The head promises 20 000 bytes and the connection closes after 10 000, so the body ends
        // short.
        return std::move(Reply::Status(200).header("Content-Length", "20000").body(bytes).closeAfter());
    });

    const WorkflowError failure = Failure("/dl/short.bin", "short.bin");

    EXPECT_EQ(failure.kind(), ErrorKind::Network);
    // Without a validator the record stays empty: the part is this program's, with nothing to resume by.
    EXPECT_EQ(Entries(directory_), (std::set<std::string>{"short.bin.part", "short.bin.part.info"}));
    EXPECT_EQ(ReadWhole(directory_ / "short.bin.part"), bytes);
    // The record file exists but is empty: the plain reply sends no validator, so there is nothing
    // to resume by.
    EXPECT_EQ(ReadWhole(directory_ / "short.bin.part.info"), "");
}

// A chunked body ends where its coding says: a Content-Length sent beside it announces nothing.
TEST_F(FileDownloadTest, AChunkedFileIsTakenByItsCodingNotByALengthBesideIt)
{
    const std::string bytes = FileBytes(20'000);
    host_.on("/dl/file.bin", [&](const standin::RecordedRequest&) {
        char size[16];
        // "%zx" writes the body's size in hex as the chunk line, 20000 giving "4e20\r\n", followed
        // by the data, the closing zero chunk and an empty line.
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return std::move(Reply::Status(200)
                             .header("Content-Length", "5")
                             .header("Transfer-Encoding", "chunked")
                             .body(size + bytes + "\r\n0\r\n\r\n"));
    });

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    EXPECT_EQ(outcome.bytes, bytes.size());
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
    // A single request shows that the Content-Length of 5 did not cut the body short and set off a
    // resume.
    EXPECT_EQ(host_.requests().size(), 1u);  // the whole file came with the first answer
}

// Without a Content-Length libcurl cannot tell a short body; the Content-Range still can.
TEST_F(FileDownloadTest, AChunkedResumeThatEndsBeforeItsRangeIsNotRenamed)
{
    const std::string bytes = FileBytes(10'000);
    PlantPart("data.bin", bytes.substr(0, 4000), "/dl/file.bin", bytes.size());
    host_.on("/dl/file.bin", [&](const standin::RecordedRequest&) {
        char size[16];
        // One chunk of 1000 bytes, written "3e8", then the end of the coding, though the
        // Content-Range promises bytes 4000 to 9999, 6000 of them.
        std::snprintf(size, sizeof size, "%x\r\n", 1000u);
        return std::move(Reply::Status(206)
                             .header("Content-Range", "bytes 4000-9999/10000")
                             .header("ETag", kTag)
                             .header("Transfer-Encoding", "chunked")
                             .body(size + bytes.substr(4000, 1000) + "\r\n0\r\n\r\n"));
    });

    const WorkflowError failure = Failure("/dl/file.bin", "data.bin");

    EXPECT_EQ(failure.kind(), ErrorKind::Network);
    EXPECT_EQ(Entries(directory_), (std::set<std::string>{"data.bin.part", "data.bin.part.info"}));
    // The 4000 planted bytes plus the 1000 that came make 5000 kept in the part, and no file is
    // published.
    EXPECT_EQ(ReadWhole(directory_ / "data.bin.part"), bytes.substr(0, 5000));
}

TEST_F(FileDownloadTest, ASilentServerEndsTheDownloadAtTheStallLimit)
{
    host_.on("/dl/silent.bin", [](const standin::RecordedRequest&) {
        // 5000 of the promised 20 000 bytes arrive and then the host sends nothing more while
        // keeping the connection open.
        return std::move(Reply::Status(200).header("Content-Length", "20000").body(std::string(5000, 'a')).thenStall());
    });
    const auto started = std::chrono::steady_clock::now();

    const WorkflowError failure = Failure("/dl/silent.bin", "silent.bin");

    EXPECT_EQ(failure.kind(), ErrorKind::Stalled);
    // The fixture's stall limit of one second must end the run well within five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ReadWhole(directory_ / "silent.bin.part"), std::string(5000, 'a'));
}

TEST_F(FileDownloadTest, OnlyHttpAndHttpsAreFetched)
{
    // The redirect points to a file: address, which the download must refuse before opening
    // anything.
    host_.on("/dl/redirect",
             [](const standin::RecordedRequest&) { return Reply::Redirect(302, "file:///etc/passwd"); });

    const WorkflowError failure = Failure("/dl/redirect", "passwd");

    EXPECT_EQ(failure.kind(), ErrorKind::RefusedAddress);
    // The redirect walk's own words, said once.
    EXPECT_STREQ(failure.what(), "Only http and https addresses can be fetched, not file:///etc/passwd");
    EXPECT_TRUE(Entries(directory_).empty());
}

// The file of a share on a public host (the stand-in, counted as one) is not fetched from the
// user's own machine, whether the plain address names it or redirects there; the machine's
// service never hears of it and nothing is left in the directory.
TEST_F(FileDownloadTest, APublicSharesFileIsNotFetchedFromThisMachine)
{
    StandInHost machine;
    machine.onAny([](const standin::RecordedRequest&) { return Reply::Html("a service of the user's machine"); });
    host_.on("/dl/moved.bin",
             [&](const standin::RecordedRequest&) { return Reply::Redirect(302, machine.url("/dl/moved.bin")); });
    // The rule counts only host_'s address and port as the share's public host, so the loopback
    // address of the machine's service is refused.
    const PrivateAddressRule rule =
        PrivateAddressRule::ForShare(host_.url("/file/1"), {"127.0.0.1:" + std::to_string(host_.port())});

    // The first address redirects from the public host to the machine and the second names the
    // machine directly; both must be refused.
    for (const std::string& address : {host_.url("/dl/moved.bin"), machine.url("/dl/direct.bin")}) {
        DownloadRequest request = Request("/unused", "file.bin");
        request.address = address;
        request.settings.addresses = &rule;
        try {
            FileDownload(std::move(request)).Run();
            ADD_FAILURE() << address << " was downloaded";
        } catch (const WorkflowError& failure) {
            EXPECT_EQ(failure.kind(), ErrorKind::RefusedAddress) << failure.what();
        }
        EXPECT_TRUE(Entries(directory_).empty()) << address;
    }
    // The streamed message is only evaluated when the expectation fails, so the first request is
    // read only when one exists.
    EXPECT_TRUE(machine.requests().empty()) << machine.requests()[0].raw;
}

// A planted part or record that is not plainly this user's own file (a second link, another
// owner, a symbolic link) is left alone and the download takes the next name.
struct PlantedCase {
    const char* label;
    const char* planted;  // "data.bin.part" or "data.bin.part.info"
    // How the planted file is made to look foreign: a second hard link, a copy given to another
    // owner, or a symbolic link.
    enum { HardLink, OtherOwner, SymbolicLink } how;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.label; }

class PlantedParts : public FileDownloadTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedParts, AreLeftAloneAndAnotherNameIsUsed)
{
    const std::string bytes = FileBytes(20'000);
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    PlantPart("data.bin", bytes.substr(0, 5000), "/dl/file.bin", bytes.size());
    const fs::path planted = directory_ / GetParam().planted;
    const fs::path victim = scratch_.path() / "victim";
    // The planted file's bytes before the run; victim gets a copy so that both can be checked as
    // unchanged afterwards.
    const std::string before = ReadWhole(planted);
    WriteWhole(victim, before);
    fs::remove(planted);
    switch (GetParam().how) {
        case PlantedCase::HardLink:
            // A hard link gives the planted name and victim one file with two links.
            fs::create_hard_link(victim, planted);
            break;
        case PlantedCase::OtherOwner:
            fs::copy_file(victim, planted);
            // The copy is made before this check, so the skip leaves an ordinary file in place;
            // only root can hand it to another owner.
            if (::geteuid() != 0)
                GTEST_SKIP() << "only root can give a file to another user";
            ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
            break;
        case PlantedCase::SymbolicLink:
            fs::create_symlink(victim, planted);
            break;
    }

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    EXPECT_EQ(outcome.fileName, "data (1).bin");
    EXPECT_EQ(outcome.resumedFrom, 0u);
    EXPECT_EQ(ReadWhole(directory_ / "data (1).bin"), bytes);
    // Neither the victim nor the planted name was written through, and the planted part and record
    // both stay in place.
    EXPECT_EQ(ReadWhole(victim), before);
    EXPECT_EQ(ReadWhole(planted), before);
    EXPECT_TRUE(fs::exists(directory_ / "data.bin.part"));
    EXPECT_TRUE(fs::exists(directory_ / "data.bin.part.info"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedParts,
    ::testing::Values(PlantedCase{"hard_linked_part", "data.bin.part", PlantedCase::HardLink},
                      PlantedCase{"foreign_part", "data.bin.part", PlantedCase::OtherOwner},
                      PlantedCase{"hard_linked_record", "data.bin.part.info", PlantedCase::HardLink},
                      PlantedCase{"foreign_record", "data.bin.part.info", PlantedCase::OtherOwner},
                      PlantedCase{"linked_record", "data.bin.part.info", PlantedCase::SymbolicLink}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.label); });

// A part is resumed only from a record of the same address and a validator the server still
// has; otherwise it starts from zero, and the file is always exactly the server's bytes.
struct ResumeCase {
    const char* label;
    // An empty string plants an empty record instead of a formatted one.
    std::string recordPath;  // "": an empty record
    std::string validator;
    // Zero records the server's own length, so only a non-zero value records a length that
    // differs.
    std::uint64_t recordedLength;  // 0: the server's
    bool resumed;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.label; }

class Resumes : public FileDownloadTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resumes, OnlyTheSameFileFromItsRecord)
{
    const std::string bytes = FileBytes(30'000, 11);
    // The first 12 000 bytes of a different file; a resume keeps them, which shows whether the run
    // trusted the record or started again.
    const std::string stale = FileBytes(30'000, 12).substr(0, 12'000);  // the bytes of another file
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    if (!GetParam().recordPath.empty()) {
        PlantPart("data.bin", stale, GetParam().recordPath,
                  GetParam().recordedLength ? GetParam().recordedLength : bytes.size(), GetParam().validator);
    } else {
        WriteWhole(directory_ / "data.bin.part", stale);
        // An empty record beside a part, as the run of a reply with no validator leaves it.
        WriteWhole(directory_ / "data.bin.part.info", "");  // what a run that had nothing to record leaves
    }
    std::vector<std::string> notices;
    DownloadRequest request = Request("/dl/file.bin", "data.bin");
    request.notice = [&](const std::string& line) { notices.push_back(line); };

    const DownloadOutcome outcome = FileDownload(std::move(request)).Run();

    // Only the other_length case sends a second request, after its ranged first answer reports a
    // total other than the recorded 50 000; every other case takes a single request.
    ASSERT_EQ(host_.requests().size(), GetParam().recordedLength ? 2u : 1u);
    if (GetParam().resumed) {
        EXPECT_EQ(outcome.resumedFrom, stale.size());
        // A resume keeps the stale head and appends the server's bytes from byte 12 000 on; the
        // record, not the bytes, decides.
        EXPECT_EQ(ReadWhole(directory_ / "data.bin"), stale + bytes.substr(stale.size()));
    } else {
        EXPECT_EQ(outcome.resumedFrom, 0u);
        EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
        // Every case that does not resume must say so in exactly one notice.
        EXPECT_EQ(notices.size(), 1u);
    }
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
}

// Resumes only for the same address, the same validator and the same total; an empty record,
// another address, another tag or another length all start from zero.
INSTANTIATE_TEST_SUITE_P(Table, Resumes,
                         ::testing::Values(ResumeCase{"same_file", "/dl/file.bin", "\"v1\"", 0, true},
                                           ResumeCase{"empty_record", "", "", 0, false},
                                           ResumeCase{"other_address", "/dl/other.bin", "\"v1\"", 0, false},
                                           ResumeCase{"changed_file", "/dl/file.bin", "\"v0\"", 0, false},
                                           // The same validator, yet the server's total is not the length recorded.
                                           ResumeCase{"other_length", "/dl/file.bin", "\"v1\"", 50'000, false}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(FileDownloadTest, APartLongerThanTheServersFileStartsAgainFromZeroAndSaysWhy)
{
    const std::string bytes = FileBytes(10'000);
    // A 15 000 byte part from another seed, recorded as 15 000 long, against a 10 000 byte file.
    PlantPart("data.bin", FileBytes(15'000, 3), "/dl/file.bin", 15'000);
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    std::vector<std::string> notices;
    DownloadRequest request = Request("/dl/file.bin", "data.bin");
    request.notice = [&](const std::string& line) { notices.push_back(line); };

    const DownloadOutcome outcome = FileDownload(std::move(request)).Run();

    EXPECT_EQ(outcome.fileName, "data.bin");
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("more than the server's 10000"), std::string::npos) << notices[0];
    ASSERT_EQ(host_.requests().size(), 2u);
    // After the ranged first request the run asks again without Range, so the file is fetched from
    // byte zero.
    EXPECT_EQ(host_.requests()[1].header("Range"), "");
}

TEST_F(FileDownloadTest, AFileAlreadyDownloadedIsReportedRatherThanFetchedAgain)
{
    const std::string bytes = FileBytes(50'000);
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    // The first run publishes data.bin with its marks; the second run finds it and reports it
    // instead of fetching it.
    Download("/dl/file.bin", "data.bin");

    const DownloadOutcome again = Download("/dl/file.bin", "data.bin");

    EXPECT_TRUE(again.alreadyThere);
    EXPECT_EQ(again.fileName, "data.bin");
    EXPECT_EQ(again.bytes, bytes.size());
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), bytes);
}

TEST_F(FileDownloadTest, APartSwappedDuringTheDownloadIsNotPublished)
{
    const std::string bytes = FileBytes(400'000);
    // 50 000 bytes every 5 ms, fast enough to finish soon yet in pieces small enough to swap the
    // part between two of them.
    host_.on("/dl/slow.bin", [serve = ServeFile(bytes)](const standin::RecordedRequest& request) {
        Reply reply = serve(request);
        reply.drip(50'000, std::chrono::milliseconds(5));
        return reply;
    });
    DownloadRequest request = Request("/dl/slow.bin", "slow.bin");
    bool swapped = false;
    request.progress = [&](const DownloadProgress& progress) {
        // Swaps once, at the first report of 100 000 bytes or more, moving the real part away and
        // writing another file under its name.
        if (swapped || progress.received < 100'000)
            return;
        swapped = true;
        fs::rename(directory_ / "slow.bin.part", scratch_.path() / "moved");
        WriteWhole(directory_ / "slow.bin.part", "someone else's bytes");
    };

    try {
        FileDownload(std::move(request)).Run();
        ADD_FAILURE() << "a swapped part was published";
    } catch (const WorkflowError& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::FileSystem);
        // The run sees that the file under the part's name is no longer the one it wrote and
        // publishes nothing.
        EXPECT_NE(std::string(failure.what()).find("nothing was published"), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(fs::exists(directory_ / "slow.bin"));
    // The file put in the part's place keeps its bytes; the run neither publishes it nor removes
    // it.
    EXPECT_EQ(ReadWhole(directory_ / "slow.bin.part"), "someone else's bytes");
}

// NAME.part and NAME.part.info are taken up together or not at all: a part without its record is
// a browser's unfinished download or the user's own file, and a record alone is no part of ours.
struct ClaimCase {
    const char* label;
    bool part;
    bool record;
    // True only for part_and_record; the two other cases must leave whichever file they planted as
    // it was.
    bool resumed;  // both there, taken up; otherwise left as they are and "data (1).bin" used
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.label; }

class Claims : public FileDownloadTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(Claims, TakeUpAPartOnlyWithItsRecord)
{
    const std::string bytes = FileBytes(20'000, 5);
    const std::string head = bytes.substr(0, 8000);
    // A record of the right address, tag and length, so only the file that is missing decides
    // whether the part is taken up.
    const std::string record = FormatPartRecord({host_.url("/dl/file.bin"), kTag, bytes.size()}).value();
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    if (GetParam().part) {
        WriteWhole(directory_ / "data.bin.part", head);
    }
    if (GetParam().record)
        WriteWhole(directory_ / "data.bin.part.info", record);

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    if (GetParam().resumed) {
        EXPECT_EQ(outcome.fileName, "data.bin");
        EXPECT_EQ(outcome.resumedFrom, head.size());
        EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
        return;
    }
    // Without both files the run takes the next name and fetches the whole file from zero.
    EXPECT_EQ(outcome.fileName, "data (1).bin");
    EXPECT_EQ(outcome.resumedFrom, 0u);
    EXPECT_EQ(ReadWhole(directory_ / "data (1).bin"), bytes);
    EXPECT_EQ(fs::exists(directory_ / "data.bin.part"), GetParam().part);
    EXPECT_EQ(fs::exists(directory_ / "data.bin.part.info"), GetParam().record);
    if (GetParam().part) {
        EXPECT_EQ(ReadWhole(directory_ / "data.bin.part"), head);
    }
    if (GetParam().record) {
        EXPECT_EQ(ReadWhole(directory_ / "data.bin.part.info"), record);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Claims,
                         ::testing::Values(ClaimCase{"part_and_record", true, true, true},
                                           ClaimCase{"part_without_record", true, false, false},
                                           ClaimCase{"record_without_part", false, true, false}),
                         [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.label); });

// Reads an extended attribute into a buffer of kMaxOriginBytes; a missing attribute or one longer
// than the buffer makes getxattr fail, which gives nullopt.
std::optional<std::string> Attribute(const fs::path& file, const char* name)
{
    std::string value(kMaxOriginBytes, '\0');
    const ssize_t got = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (got < 0)
        return std::nullopt;
    // getxattr returns the value's length, so the buffer is cut down to just the bytes read.
    value.resize(static_cast<std::size_t>(got));
    return value;
}

void SetAttribute(const fs::path& file, const char* name, const std::string& value)
{
    // ASSERT inside a void helper ends only this helper on failure; the calling test goes on
    // running.
    ASSERT_EQ(::setxattr(file.c_str(), name, value.data(), value.size(), 0), 0) << file;
}

TEST_F(FileDownloadTest, ThePublishedFileIsMarkedWithItsAddressAndValidator)
{
    const std::string bytes = FileBytes(30'000);
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));

    Download("/dl/file.bin", "data.bin");

    // The published file carries its source address under the freedesktop origin attribute and the
    // validator under the program's own attribute.
    EXPECT_EQ(Attribute(directory_ / "data.bin", "user.xdg.origin.url"), host_.url("/dl/file.bin"));
    EXPECT_EQ(Attribute(directory_ / "data.bin", "user.quellbrook.validator"), kTag);
}

// What stands under the share's name with the server's length counts as this download only when
// its marks name this address and this validator; anything else is fetched again beside it.
struct FinishedCase {
    const char* label;
    // An empty string stands for this share's own address; nullopt sets no attribute at all.
    std::optional<std::string> address;  // "" for this share's; none: no such mark
    std::optional<std::string> validator;
    bool counted;
};

void PrintTo(const FinishedCase& c, std::ostream* os) { *os << c.label; }

class FinishedCopies : public FileDownloadTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedCopies, CountOnlyWithThisSharesMarks)
{
    const std::string bytes = FileBytes(40'000, 21);
    // A file of the same 40 000 byte length from another seed, so only the marks, never the
    // length, can tell it apart.
    const std::string lookalike = FileBytes(40'000, 22);  // the same length, other bytes
    host_.on("/dl/file.bin", ServeFile(bytes, Tagged()));
    WriteWhole(directory_ / "data.bin", lookalike);
    const FinishedCase& c = GetParam();
    if (c.address)
        SetAttribute(directory_ / "data.bin", "user.xdg.origin.url",
                     c.address->empty() ? host_.url("/dl/file.bin") : *c.address);
    if (c.validator)
        SetAttribute(directory_ / "data.bin", "user.quellbrook.validator", *c.validator);

    const DownloadOutcome outcome = Download("/dl/file.bin", "data.bin");

    EXPECT_EQ(outcome.alreadyThere, c.counted);
    EXPECT_EQ(outcome.fileName, c.counted ? "data.bin" : "data (1).bin");
    // Whether counted or not, the file already under the name is never rewritten.
    EXPECT_EQ(ReadWhole(directory_ / "data.bin"), lookalike);
    if (!c.counted) {
        EXPECT_EQ(ReadWhole(directory_ / "data (1).bin"), bytes);
    }
}

// Only both marks matching count the file; a missing mark, another address, an older tag, or a
// mark holding an escape or a line break make the run fetch the file again as "data (1).bin".
INSTANTIATE_TEST_SUITE_P(
    Table, FinishedCopies,
    ::testing::Values(FinishedCase{"this_shares_marks", "", "\"v1\"", true},
                      FinishedCase{"no_marks", std::nullopt, std::nullopt, false},
                      FinishedCase{"another_shares_address", "http://127.0.0.1:1/dl/file.bin", "\"v1\"", false},
                      FinishedCase{"an_older_version", "", "\"v0\"", false},
                      FinishedCase{"address_only", "", std::nullopt, false},
                      FinishedCase{"validator_only", std::nullopt, "\"v1\"", false},
                      FinishedCase{"validator_with_an_escape", "", "\"v1\"\x1b[2J", false},
                      FinishedCase{"address_with_a_line_break", "http://127.0.0.1:1/a\nb", "\"v1\"", false}),
    [](const ::testing::TestParamInfo<FinishedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quellbrook::download
