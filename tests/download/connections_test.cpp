// One file over several connections, and connections tried again inside the run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/download/content_range.h"
#include "cli/download/file_download.h"
#include "cli/download/part_record.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/download_fixture.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

namespace fs = std::filesystem;
using standin::RecordedRequest;
using standin::Reply;
using standin::ServedFileOptions;
using standin::ServeFile;
using testing_support::Entries;
using testing_support::FileBytes;
using testing_support::ReadWhole;

constexpr std::size_t kFileBytes = 1'000'000;

// A piece request names its last byte; the file's first request does not.
bool IsPieceRequest(const RecordedRequest& request)
{
    const std::string range = request.header("Range");
    return !range.empty() && range.back() != '-';
}

// The span a request asked for, [first, last + 1); to the file's end when it names no last byte.
std::pair<std::uint64_t, std::uint64_t> AskedSpan(const RecordedRequest& request, std::uint64_t fileEnd = kFileBytes)
{
    const std::string range = request.header("Range").substr(std::string("bytes=").size());
    const std::size_t dash = range.find('-');
    const std::uint64_t first = ParseByteCount(range.substr(0, dash)).value();
    if (dash + 1 == range.size())
        return {first, fileEnd};
    return {first, ParseByteCount(range.substr(dash + 1)).value() + 1};
}

class ConnectionsTest : public testing_support::DownloadFixture {
protected:
    DownloadRequest Request(int connections, int retries = 0)
    {
        DownloadRequest request = DownloadFixture::Request("/dl/file.bin", "data.bin");
        request.connections = connections;
        request.retries = retries;
        request.firstRetryPause = std::chrono::milliseconds(1);
        request.smallestSplit = std::uint64_t{32} * 1024;
        request.paceProbe = std::chrono::milliseconds(0);  // every connection from the first answer on
        return request;
    }

    // The file, slow enough that every connection has its share of it.
    static standin::Handler Dripping(const std::string& bytes)
    {
        return [serve = ServeFile(bytes)](const RecordedRequest& request) {
            Reply reply = serve(request);
            reply.drip(std::size_t{8} * 1024, std::chrono::milliseconds(10));
            return reply;
        };
    }
};

TEST_F(ConnectionsTest, AFileComesOverSeveralConnectionsAsExactlyTheServersBytes)
{
    const std::string bytes = FileBytes(kFileBytes);
    host_.on("/dl/file.bin", Dripping(bytes));
    DownloadRequest request = Request(4);
    std::mutex seen;
    int mostConnections = 0;
    request.progress = [&](const DownloadProgress& progress) {
        std::lock_guard lock(seen);
        mostConnections = std::max(mostConnections, progress.connections);
    };

    const DownloadOutcome outcome = FileDownload(std::move(request)).Run();

    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes);
    EXPECT_EQ(outcome.bytes, bytes.size());
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
    const auto requests = host_.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Range"), "");
    std::size_t pieces = 0;
    for (const RecordedRequest& request : requests) {
        if (!IsPieceRequest(request))
            continue;
        ++pieces;
        const auto [first, end] = AskedSpan(request);
        EXPECT_LT(first, end);
        EXPECT_LE(end, bytes.size());
        EXPECT_EQ(request.header("If-Range"), standin::EntityTagOf(bytes));
    }
    EXPECT_GE(pieces, 3u);
    EXPECT_GE(mostConnections, 2);
    EXPECT_LE(mostConnections, 4);
}

TEST_F(ConnectionsTest, ASmallFileTakesOneRequest)
{
    const std::string bytes = FileBytes(50'000);
    host_.on("/dl/file.bin", ServeFile(bytes));

    FileDownload(Request(4)).Run();

    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes);
    EXPECT_EQ(host_.requests().size(), 1u);
}

// The other connections come only where the first one is slow: a fast link keeps the file on one.
TEST_F(ConnectionsTest, TheFirstConnectionsPaceDecidesWhetherOthersCome)
{
    const std::string bytes = FileBytes(std::size_t{3} * 1024 * 1024);
    struct PaceCase {
        const char* label;
        standin::Handler serve;
        bool others;
    };
    const PaceCase cases[] = {
        {"fast", ServeFile(bytes), false},
        {"slow", Dripping(bytes), true},  // about 800 KB/s: nearly four seconds alone
    };
    for (const PaceCase& c : cases) {
        fs::remove_all(directory_);
        fs::create_directory(directory_);
        host_.clearRequests();
        host_.on("/dl/file.bin", c.serve);
        DownloadRequest request = Request(4);
        request.paceProbe = kPaceProbe;

        FileDownload(std::move(request)).Run();

        EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes) << c.label;
        EXPECT_EQ(host_.requests().size() > 1, c.others) << c.label << ": " << host_.requests().size() << " requests";
    }
}

// A stopped run's record lists the bytes every connection got; the next run asks only for the rest.
TEST_F(ConnectionsTest, AStoppedRunResumesEveryPieceAndFetchesNoByteTwice)
{
    const std::string bytes = FileBytes(kFileBytes);
    host_.on("/dl/file.bin", Dripping(bytes));
    DownloadRequest first = Request(4);
    first.progress = [&](const DownloadProgress& progress) {
        if (progress.received >= kFileBytes / 3)
            cancel_ = true;
    };
    EXPECT_EQ(FailureOf(std::move(first)).kind(), ErrorKind::Cancelled);

    const auto record = ParsePartRecord(ReadWhole(directory_ / "data.bin.part.info"));
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->done.has_value());
    EXPECT_GT(record->done->spans().size(), 1u) << record->done->Text();
    const std::string part = ReadWhole(directory_ / "data.bin.part");
    for (const auto& [begin, end] : record->done->spans()) {
        ASSERT_LE(end, part.size());
        EXPECT_TRUE(part.substr(begin, end - begin) == bytes.substr(begin, end - begin)) << begin << "-" << end;
    }

    cancel_ = false;
    host_.clearRequests();
    const DownloadOutcome outcome = FileDownload(Request(4)).Run();

    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes);
    EXPECT_EQ(outcome.resumedFrom, record->done->Count());
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
    for (const RecordedRequest& request : host_.requests()) {
        ASSERT_FALSE(request.header("Range").empty());
        // The first request runs on only through bytes nobody has, so its first byte is what counts.
        auto asked = AskedSpan(request);
        if (!IsPieceRequest(request))
            asked.second = asked.first + 1;
        for (const auto& [begin, end] : record->done->spans())
            EXPECT_TRUE(asked.second <= begin || asked.first >= end)
                << request.header("Range") << " asks again for done bytes " << begin << "-" << end;
    }
}

struct RefusalCase {
    const char* label;
    std::function<Reply(const std::string& bytes, const RecordedRequest& request)> answer;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class Refusals : public ConnectionsTest, public ::testing::WithParamInterface<RefusalCase> {};

// The first piece requests (one per extra connection) meet the refusal; the file still comes whole,
// over fewer connections, and a refused connection does not come back.
TEST_P(Refusals, GiveTheServerFewerConnectionsAndStillTheWholeFile)
{
    const std::string bytes = FileBytes(kFileBytes);
    std::atomic<int> refused{0};
    host_.on("/dl/file.bin", [&, serve = Dripping(bytes)](const RecordedRequest& request) {
        if (IsPieceRequest(request) && refused.fetch_add(1) < 3)
            return GetParam().answer(bytes, request);
        return serve(request);
    });

    FileDownload(Request(4)).Run();

    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes);
    EXPECT_EQ(Entries(directory_), std::set<std::string>{"data.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"too_many_requests", [](const std::string&, const RecordedRequest&) { return Reply::Status(429); }},
        RefusalCase{"unavailable", [](const std::string&, const RecordedRequest&) { return Reply::Status(503); }},
        RefusalCase{"reset", [](const std::string&, const RecordedRequest&) { return Reply::Raw("").resetAfter(0); }},
        // A server that does not do ranges: the whole file again, which must not land in a piece.
        RefusalCase{"whole_file",
                    [](const std::string& bytes, const RecordedRequest&) {
                        return std::move(Reply::Status(200).header("ETag", standin::EntityTagOf(bytes)).body(bytes));
                    }},
        // Not the range asked for: one byte off, as a confused cache would send.
        RefusalCase{"other_range",
                    [](const std::string& bytes, const RecordedRequest& request) {
                        const auto [first, end] = AskedSpan(request);
                        return std::move(Reply::Status(206)
                                             .header("ETag", standin::EntityTagOf(bytes))
                                             .header("Content-Range", "bytes " + std::to_string(first + 1) + "-" +
                                                                          std::to_string(end) + "/" +
                                                                          std::to_string(bytes.size()))
                                             .body(bytes.substr(first + 1, end - first)));
                    }},
        // The same range of another version of the file.
        RefusalCase{"other_version",
                    [](const std::string& bytes, const RecordedRequest& request) {
                        const auto [first, end] = AskedSpan(request);
                        return std::move(Reply::Status(206)
                                             .header("ETag", "\"another\"")
                                             .header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                          std::to_string(end - 1) + "/" +
                                                                          std::to_string(bytes.size()))
                                             .body(std::string(end - first, 'X')));
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// A server that cuts every answer short: each retry asks for the rest with a range, and a retry
// that brought bytes starts the count again, so six cuts get through with five retries.
TEST_F(ConnectionsTest, ADroppedConnectionIsTriedAgainFromWhereItBroke)
{
    const std::string bytes = FileBytes(300'000);
    ServedFileOptions cut;
    cut.resetAfterBodyBytes = 45'000;
    host_.on("/dl/file.bin", ServeFile(bytes, cut));

    const DownloadOutcome outcome = FileDownload(Request(1, 2)).Run();

    EXPECT_TRUE(ReadWhole(directory_ / "data.bin") == bytes);
    const auto requests = host_.requests();
    ASSERT_GE(requests.size(), 7u);
    EXPECT_EQ(outcome.retries, static_cast<int>(requests.size()) - 1);
    EXPECT_EQ(requests[0].header("Range"), "");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(IsPieceRequest(requests[i])) << requests[i].header("Range");
        EXPECT_EQ(requests[i].header("If-Range"), standin::EntityTagOf(bytes));
        EXPECT_EQ(requests[i].path, "/dl/file.bin");
    }
}

struct GiveUpCase {
    const char* label;
    int status;            // what every retry meets
    std::size_t requests;  // the first one and the retries sent
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.label; }

class GivingUp : public ConnectionsTest, public ::testing::WithParamInterface<GiveUpCase> {};

// The plain address refused, or the retries spent without a new byte: the run fails with the
// reason, and the part stays for a later run.
TEST_P(GivingUp, FailsWithThePartKept)
{
    const std::string bytes = FileBytes(200'000);
    ServedFileOptions cut;
    cut.resetAfterBodyBytes = 60'000;
    host_.on("/dl/file.bin", [&, serve = ServeFile(bytes, cut)](const RecordedRequest& request) {
        if (!request.header("Range").empty())
            return Reply::Status(GetParam().status);
        return serve(request);
    });

    const WorkflowError failure = FailureOf(Request(1, 3));

    EXPECT_EQ(failure.kind(), ErrorKind::HttpStatus);
    EXPECT_NE(std::string(failure.what()).find(std::to_string(GetParam().status)), std::string::npos) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("data.bin.part is kept"), std::string::npos) << failure.what();
    EXPECT_EQ(host_.requests().size(), GetParam().requests);
    EXPECT_EQ(Entries(directory_), (std::set<std::string>{"data.bin.part", "data.bin.part.info"}));
    const std::string part = ReadWhole(directory_ / "data.bin.part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(part == bytes.substr(0, part.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, GivingUp,
                         ::testing::Values(GiveUpCase{"forbidden", 403, 2}, GiveUpCase{"not_found", 404, 2},
                                           GiveUpCase{"gone", 410, 2}, GiveUpCase{"unavailable", 503, 4},
                                           GiveUpCase{"server_error", 500, 4}),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace quellbrook::download
