// The downloads of quellbrook-cli through its real executable: the built-in one (--download) and
// the hand-off to a real aria2 (--aria2), against the stand-in file host, which serves the files.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "terminal_run.h"
#include "tests/download/aria2_process.h"
#include "tests/download/download_fixture.h"
#include "workflow/fill_text.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::SampleShare;
using standin::ServeFile;

constexpr const char* kSecret = "cli-secret-93d2e1";

class CliDownloadTest : public StandInCliTest {
protected:
    CliDownloadTest()
        : downloads_(fs::path(tmp_.path()).parent_path() / (fs::path(tmp_.path()).filename().string() + "-downloads"))
    {
        fs::create_directory(downloads_);
    }
    ~CliDownloadTest() override { fs::remove_all(downloads_); }

    // A share whose plain address the stand-in host serves with these bytes.
    SampleShare AddShare(const std::string& id, const std::string& name, const std::string& bytes,
                         standin::Handler serve = {})
    {
        SampleShare share;
        share.fileId = id;
        share.fileName = name;
        share.fileSize = std::to_string(bytes.size()) + " B";
        share.hashKey = "hk" + id;
        share.plainAddress = host_.url("/dl/" + id + "/file.bin");
        host_.on("/dl/" + id + "/file.bin", serve ? std::move(serve) : ServeFile(bytes));
        fake_.addShare(share);
        return share;
    }

    // The same, its bytes sent in pieces of `piece` bytes, one every `interval`.
    SampleShare AddSlowShare(const std::string& id, const std::string& name, const std::string& bytes,
                             std::size_t piece, std::chrono::milliseconds interval)
    {
        return AddShare(id, name, bytes,
                        [serve = ServeFile(bytes), piece, interval](const standin::RecordedRequest& request) {
                            Reply reply = serve(request);
                            reply.drip(piece, interval);
                            return reply;
                        });
    }

    std::vector<std::string> Arguments(std::vector<std::string> rest) const
    {
        rest.insert(rest.begin(), {"--server", host_.url(), "--captcha-command", FAKE_OCR_PATH});
        return rest;
    }
    fs::path downloads_;
};

TEST_F(CliDownloadTest, DownloadsEachShareOfABatchIntoTheDirectory)
{
    const std::string first = FileBytes(300'000, 1);
    const std::string second = FileBytes(120'000, 2);
    const SampleShare a = AddShare("101", "第一份.zip", first);
    const SampleShare b = AddShare("102", "../second\x1b[2J.bin", second);

    const CliResult result =
        RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(a), Url(b)}), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["file"], (downloads_ / "第一份.zip").string());
    EXPECT_EQ(lines[1]["file"], (downloads_ / "second[2J.bin").string());
    EXPECT_TRUE(ReadWhole(downloads_ / "第一份.zip") == first);
    EXPECT_TRUE(ReadWhole(downloads_ / "second[2J.bin") == second);
    EXPECT_EQ(Entries(downloads_), (std::set<std::string>{"第一份.zip", "second[2J.bin"}));
    // No terminal: no bar redrawn, whole short lines for a log instead, each file's last one
    // with what it took.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
    std::istringstream errorLines(result.err);
    for (std::string line; std::getline(errorLines, line);)
        EXPECT_EQ(line.rfind("quellbrook-cli: ", 0), 0u) << line;
    EXPECT_NE(result.err.find("quellbrook-cli: 第一份.zip: done, 293.0 KiB in 0:0"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("quellbrook-cli: second[2J.bin: done, 117.2 KiB in 0:0"), std::string::npos)
        << result.err;
}

TEST_F(CliDownloadTest, TheHumanReportNamesTheFileAndARerunResumesThePart)
{
    const std::string bytes = FileBytes(200'000);
    standin::ServedFileOptions cut;
    cut.resetAfterBodyBytes = 75'000;
    const SampleShare share = AddShare("201", "report.pdf", bytes, ServeFile(bytes, cut));
    // No retry inside the run, so the cut ends it.
    const CliResult broken =
        RunCli(Arguments({"--download", "--retries", "0", "--dir=" + downloads_.string(), Url(share)}), Environment());
    ASSERT_EQ(broken.status, 1) << broken.err;
    EXPECT_EQ(Entries(downloads_), (std::set<std::string>{"report.pdf.part", "report.pdf.part.info"}));
    const std::size_t kept = fs::file_size(downloads_ / "report.pdf.part");
    ASSERT_GT(kept, 0u);
    host_.on("/dl/201/file.bin", ServeFile(bytes));
    host_.clearRequests();

    const CliResult result =
        RunCli(Arguments({"--download", "--dir=" + downloads_.string(), Url(share)}), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("下载文件：" + (downloads_ / "report.pdf").string() + "\n"), std::string::npos)
        << result.out;
    EXPECT_TRUE(ReadWhole(downloads_ / "report.pdf") == bytes);
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"report.pdf"});
    bool ranged = false;
    for (const auto& request : host_.requests())
        ranged = ranged || (request.path == "/dl/201/file.bin" &&
                            request.header("Range") == "bytes=" + std::to_string(kept) + "-" &&
                            !request.header("If-Range").empty());
    EXPECT_TRUE(ranged);
}

// A server that drops the connection mid-file: the run tries again with a range request on the
// same plain address, and the file arrives in one run, for one code.
TEST_F(CliDownloadTest, ADroppedConnectionIsTriedAgainWithoutAskingForAnotherCode)
{
    const std::string bytes = FileBytes(200'000);
    standin::ServedFileOptions cut;
    cut.resetAfterBodyBytes = 90'000;
    const SampleShare share = AddShare("203", "dropped.zip", bytes, ServeFile(bytes, cut));

    const CliResult result =
        RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)}), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ReadWhole(downloads_ / "dropped.zip") == bytes);
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"dropped.zip"});
    std::size_t pictures = 0;
    std::vector<std::string> ranges;
    for (const auto& request : host_.requests()) {
        pictures += request.path == "/randcodeV2.php" ? 1 : 0;
        if (request.path == "/dl/203/file.bin")
            ranges.push_back(request.header("Range"));
    }
    EXPECT_EQ(pictures, 1u);
    // A reset may lose what the kernel had not handed over yet, so where each retry starts varies.
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], "");
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_TRUE(ranges[i].starts_with("bytes=") && ranges[i].ends_with("-199999")) << ranges[i];
}

// --limit-rate caps the whole run: three shares downloading at once share it, so their bytes
// together take at least as long as the cap allows (loopback alone would take a blink).
TEST_F(CliDownloadTest, TheSpeedCapHoldsForABatchDownloadingSideBySide)
{
    constexpr std::size_t kFileBytes = 400'000;
    constexpr double kCap = 400.0 * 1024;
    std::vector<std::string> urls;
    for (const char* id : {"211", "212", "213"})
        urls.push_back(Url(AddShare(id, std::string("capped") + id + ".bin", FileBytes(kFileBytes, id[2] - '0'))));
    std::vector<std::string> arguments = {"--json",       "--jobs", "3",  "--connections",    "2", "--download",
                                          "--limit-rate", "400K",   "-d", downloads_.string()};
    arguments.insert(arguments.end(), urls.begin(), urls.end());

    const auto started = std::chrono::steady_clock::now();
    const CliResult result = RunCli(Arguments(arguments), Environment());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* id : {"211", "212", "213"})
        EXPECT_TRUE(ReadWhole(downloads_ / (std::string("capped") + id + ".bin")) ==
                    FileBytes(kFileBytes, id[2] - '0'));
    // Only a floor on the time, which no busy machine can break: the bytes at the cap, less 10 %.
    EXPECT_GE(took.count(), 3 * kFileBytes / kCap * 0.9) << result.err;
}

// The file request says who asks: the file host's own client, or what --user-agent gives.
TEST_F(CliDownloadTest, TheFileRequestCarriesAUserAgent)
{
    const std::string bytes = FileBytes(20'000);
    const struct {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{}, "Mozilla/3.0 (compatible; Indy Library)"},
        {{"--user-agent", "Wget/1.21.3"}, "Wget/1.21.3"},
    };
    int id = 210;
    for (const auto& c : cases) {
        const SampleShare share = AddShare(std::to_string(id), "agent.bin", bytes);
        std::vector<std::string> arguments = {"--download", "-d", downloads_.string(), Url(share)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        host_.clearRequests();

        ASSERT_EQ(RunCli(Arguments(arguments), Environment()).status, 0);

        bool seen = false;
        for (const auto& request : host_.requests()) {
            if (request.path == "/dl/" + std::to_string(id) + "/file.bin") {
                EXPECT_EQ(request.header("User-Agent"), c.expected);
                seen = true;
            }
        }
        EXPECT_TRUE(seen);
        fs::remove(downloads_ / "agent.bin");
        ++id;
    }
}

TEST_F(CliDownloadTest, AFinishedShareRunAgainIsReportedAsAlreadyDownloaded)
{
    const std::string bytes = FileBytes(150'000);
    const SampleShare share = AddShare("202", "done.zip", bytes);
    const std::vector<std::string> arguments =
        Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)});
    ASSERT_EQ(RunCli(arguments, Environment()).status, 0);

    const CliResult again = RunCli(arguments, Environment());

    ASSERT_EQ(again.status, 0) << again.err;
    const auto lines = JsonLines(again.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["file"], (downloads_ / "done.zip").string());
    EXPECT_NE(again.err.find((downloads_ / "done.zip").string() + " is already downloaded"), std::string::npos)
        << again.err;
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"done.zip"});
    EXPECT_TRUE(ReadWhole(downloads_ / "done.zip") == bytes);
}

// What stands in the directory under the share's name and is not this share's download is left as
// it is, and the share is fetched beside it: only a file marked with this share's address and
// validator counts as already downloaded.
struct ForeignCase {
    const char* label;
    enum { UnrelatedFileOfTheSameLength, AnotherSharesFile, PartWithoutRecord } what;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.label; }

class ForeignFiles : public CliDownloadTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFiles, AreLeftAloneAndTheShareIsFetchedUnderANumberedName)
{
    const std::string bytes = FileBytes(80'000, 31);
    const std::string other = FileBytes(80'000, 32);
    const SampleShare share = AddShare("210", "same.zip", bytes);
    fs::path planted = downloads_ / "same.zip";
    switch (GetParam().what) {
        case ForeignCase::UnrelatedFileOfTheSameLength:
            WriteWhole(planted, other);
            break;
        case ForeignCase::AnotherSharesFile: {
            const SampleShare first = AddShare("211", "same.zip", other);
            ASSERT_EQ(RunCli(Arguments({"--download", "-d", downloads_.string(), Url(first)}), Environment()).status,
                      0);
            break;
        }
        case ForeignCase::PartWithoutRecord:
            planted = downloads_ / "same.zip.part";  // a browser's unfinished download, say
            WriteWhole(planted, other.substr(0, 20'000));
            break;
    }
    const std::string before = ReadWhole(planted);

    const CliResult result =
        RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)}), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(JsonLines(result.out).at(0)["file"], (downloads_ / "same (1).zip").string());
    EXPECT_EQ(result.err.find("already downloaded"), std::string::npos) << result.err;
    EXPECT_TRUE(ReadWhole(downloads_ / "same (1).zip") == bytes);
    EXPECT_TRUE(ReadWhole(planted) == before);
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignFiles,
                         ::testing::Values(ForeignCase{"unrelated_file", ForeignCase::UnrelatedFileOfTheSameLength},
                                           ForeignCase{"another_shares_file", ForeignCase::AnotherSharesFile},
                                           ForeignCase{"part_without_record", ForeignCase::PartWithoutRecord}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) {
                             return std::string(info.param.label);
                         });

// A part planted as a second link to another file would have the download write into that file.
TEST_F(CliDownloadTest, APlantedLinkedPartIsLeftAloneAndTheNextNameIsUsed)
{
    const std::string bytes = FileBytes(30'000);
    const SampleShare share = AddShare("204", "x.bin", bytes);
    const fs::path victim =
        fs::path(tmp_.path()).parent_path() / (fs::path(tmp_.path()).filename().string() + "-victim");
    WriteWhole(victim, "someone's own file");
    fs::create_hard_link(victim, downloads_ / "x.bin.part");

    const CliResult result =
        RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)}), Environment());
    const std::string left = ReadWhole(victim);
    fs::remove(victim);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(JsonLines(result.out).at(0)["file"], (downloads_ / "x (1).bin").string());
    EXPECT_TRUE(left == "someone's own file") << left.size() << " bytes";
    EXPECT_TRUE(ReadWhole(downloads_ / "x (1).bin") == bytes);
}

// This test's environment with the lock faults preloaded and the given switches on.
std::map<std::string, std::string> WithFileFaults(std::map<std::string, std::string> environment,
                                                  const std::map<std::string, std::string>& switches)
{
    environment["LD_PRELOAD"] = FILE_FAULTS_PATH;
    // A sanitizer's runtime would otherwise refuse to start behind the preloaded library.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
    environment.insert(switches.begin(), switches.end());
    return environment;
}

// A second run taking up the part between its creation and its lock would leave the first
// writing into a file the second also writes (or removes).
TEST_F(CliDownloadTest, APartIsNamedOnlyOnceItIsLocked)
{
    const std::string bytes = FileBytes(40'000, 3);
    const SampleShare share = AddShare("205", "claimed.bin", bytes);
    const std::string report = tmp_.path() + "/rival-took";

    const CliResult result = RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)}),
                                    WithFileFaults(Environment(), {{"QUELLBROOK_RIVAL_DIRECTORY", downloads_.string()},
                                                                   {"QUELLBROOK_RIVAL_REPORT", report}}));

    EXPECT_FALSE(fs::exists(report)) << ReadWhole(report);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ReadWhole(downloads_ / "claimed.bin") == bytes);
    EXPECT_EQ(Entries(downloads_), (std::set<std::string>{"claimed.bin"}));
}

TEST_F(CliDownloadTest, ARunKilledAtItsFirstLockLeavesNothingInTheDirectory)
{
    const SampleShare share = AddShare("206", "killed.bin", FileBytes(10'000, 4));

    const CliResult result = RunCli(Arguments({"--download", "-d", downloads_.string(), Url(share)}),
                                    WithFileFaults(Environment(), {{"QUELLBROOK_KILL_AT_LOCK", "1"}}));

    ASSERT_EQ(result.status, 128 + SIGKILL) << result.err;
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{});
}

TEST_F(CliDownloadTest, APartLongerThanTheServersFileStartsOverAndSaysWhy)
{
    const std::string bytes = FileBytes(40'000);
    standin::ServedFileOptions tagged;
    tagged.etag = "\"v1\"";
    const SampleShare share = AddShare("203", "short.bin", bytes, ServeFile(bytes, tagged));
    WriteWhole(downloads_ / "short.bin.part", FileBytes(60'000, 9));
    WriteWhole(downloads_ / "short.bin.part.info",
               "quellbrook part 1\naddress " + share.plainAddress + "\nvalidator \"v1\"\nlength 60000\n");

    const CliResult result = RunCli(Arguments({"--download", "-d", downloads_.string(), Url(share)}), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("short.bin.part holds 60000 bytes, more than the server's 40000; starting it again"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(ReadWhole(downloads_ / "short.bin") == bytes);
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"short.bin"});
}

TEST_F(CliDownloadTest, ADownloadThatFailsFailsItsShare)
{
    const SampleShare share =
        AddShare("301", "gone.bin", "", [](const standin::RecordedRequest&) { return Reply::Status(404); });

    const CliResult result =
        RunCli(Arguments({"--json", "--download", "-d", downloads_.string(), Url(share)}), Environment());

    EXPECT_EQ(result.status, 1);
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["error"]["kind"], "http_status") << lines[0].dump();
    EXPECT_FALSE(lines[0].contains("file"));
    EXPECT_TRUE(fs::is_empty(downloads_));
}

// 100 bytes a second, each piece well within the silence limit: the floor given on the command
// line or in the config file ends the download, and the part stays for a later run.
TEST_F(CliDownloadTest, ABodyBelowTheSpeedLimitFailsItsShareAndKeepsThePart)
{
    const fs::path config = fs::path(tmp_.path()) / "speed.conf";
    WriteWhole(config, "speed-limit = 1000\nspeed-time = 1\n");
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"Typed", {"--speed-limit", "1000", "--speed-time=1"}},
        {"FromTheConfigFile", {"--config", config.string()}},
    };
    int id = 310;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleShare share =
            AddSlowShare(std::to_string(++id), "slow.bin", std::string(3000, 's'), 10, std::chrono::milliseconds(100));
        // No retry: each would wait through the floor's time again.
        std::vector<std::string> arguments =
            Arguments({"--json", "--download", "--retries", "0", "-d", downloads_.string(), Url(share)});
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        const CliResult result = RunCli(arguments, Environment());

        EXPECT_EQ(result.status, 1) << result.err;
        const auto lines = JsonLines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        EXPECT_EQ(lines[0]["error"]["kind"], "too_slow") << lines[0].dump();
        EXPECT_FALSE(lines[0].contains("file"));
        EXPECT_FALSE(fs::exists(downloads_ / "slow.bin"));
        EXPECT_TRUE(fs::exists(downloads_ / "slow.bin.part"));
        fs::remove(downloads_ / "slow.bin.part");
        fs::remove(downloads_ / "slow.bin.part.info");
    }
    fs::remove(config);
}

TEST_F(CliDownloadTest, CtrlCDuringADownloadKeepsThePartFileAndExits130)
{
    const std::string bytes = FileBytes(3'000'000);
    const SampleShare share = AddSlowShare("401", "big.iso", bytes, 8192, std::chrono::milliseconds(20));
    // One connection, so the part is the file's first bytes (pieces are in connections_test).
    CliProcess process(Arguments({"--download", "--connections", "1", "-d", downloads_.string(), Url(share)}),
                       Environment());
    const fs::path part = downloads_ / "big.iso.part";
    for (int i = 0; i < 500 && !(fs::exists(part) && fs::file_size(part) > 50'000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(part));

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(process.pid(), SIGINT), 0);
    const CliResult result = process.Wait(std::chrono::seconds(10));

    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    EXPECT_NE(result.err.find(part.string() + " is kept, and running the same command again resumes it"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Entries(downloads_), (std::set<std::string>{"big.iso.part", "big.iso.part.info"}));
    const std::string kept = ReadWhole(part);
    EXPECT_GT(kept.size(), 50'000u);
    EXPECT_LT(kept.size(), bytes.size());
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    EXPECT_TRUE(tmp_.entries().empty());
}

// Scripts reading the JSON get one object for every share, those the interrupt left undone too.
TEST_F(CliDownloadTest, CtrlCWithJsonStillPrintsAnObjectForEveryShare)
{
    const std::string bytes = FileBytes(3'000'000);
    const SampleShare slow = AddSlowShare("402", "big.iso", bytes, 8192, std::chrono::milliseconds(20));
    const SampleShare next = AddShare("403", "next.bin", FileBytes(1000));
    // One download at a time: the next share waits for the slow one, and never starts.
    CliProcess process(
        Arguments({"--json", "--jobs", "1", "--download", "-d", downloads_.string(), Url(slow), Url(next)}),
        Environment());
    const fs::path part = downloads_ / "big.iso.part";
    for (int i = 0; i < 500 && !(fs::exists(part) && fs::file_size(part) > 50'000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(part));

    ASSERT_EQ(::kill(process.pid(), SIGINT), 0);
    const CliResult result = process.Wait(std::chrono::seconds(10));

    EXPECT_EQ(result.status, 130) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    for (const auto& line : lines)
        EXPECT_EQ(line["error"]["kind"], "cancelled") << line.dump();
    EXPECT_FALSE(fs::exists(downloads_ / "next.bin"));
}

TEST_F(CliDownloadTest, DownloadsRunSideBySideAndCtrlCStopsThemAll)
{
    const std::string bytes = FileBytes(3'000'000);
    const SampleShare first = AddSlowShare("404", "first.iso", bytes, 8192, std::chrono::milliseconds(20));
    const SampleShare second = AddSlowShare("405", "second.iso", bytes, 8192, std::chrono::milliseconds(20));
    CliProcess process(
        Arguments({"--json", "--jobs", "2", "--download", "-d", downloads_.string(), Url(first), Url(second)}),
        Environment());
    const fs::path firstPart = downloads_ / "first.iso.part";
    const fs::path secondPart = downloads_ / "second.iso.part";
    const auto growing = [](const fs::path& part) { return fs::exists(part) && fs::file_size(part) > 50'000; };
    for (int i = 0; i < 500 && !(growing(firstPart) && growing(secondPart)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both parts grow while neither file is whole.
    ASSERT_TRUE(growing(firstPart) && growing(secondPart));
    EXPECT_FALSE(fs::exists(downloads_ / "first.iso"));

    ASSERT_EQ(::kill(process.pid(), SIGINT), 0);
    const CliResult result = process.Wait(std::chrono::seconds(10));

    EXPECT_EQ(result.status, 130) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0]["address"], Url(first));
    EXPECT_EQ(lines[1]["address"], Url(second));
    for (const auto& line : lines)
        EXPECT_EQ(line["error"]["kind"], "cancelled") << line.dump();
    // Each download's log lines, whole, with its own name.
    EXPECT_NE(result.err.find("quellbrook-cli: first.iso: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("quellbrook-cli: second.iso: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" % of 2.9 MiB, "), std::string::npos) << result.err;
}

TEST_F(CliDownloadTest, HandsEachShareToARealAria2)
{
    const std::string bytes = FileBytes(250'000);
    const SampleShare share = AddShare("501", "示例 文件.zip", bytes);
    Aria2Process aria2(downloads_ / "aria2-own", kSecret);
    const fs::path chosen = downloads_ / "chosen";
    fs::create_directory(chosen);
    std::map<std::string, std::string> environment = Environment();
    environment["QUELLBROOK_ARIA2_SECRET"] = kSecret;

    const CliResult result =
        RunCli(Arguments({"--json", "--aria2", "--aria2-rpc", aria2.address(), "-d", chosen.string(), Url(share)}),
               environment);

    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0].contains("gid")) << lines[0].dump();
    download::Aria2Client client(aria2.Settings(kSecret));
    const std::string gid = lines[0]["gid"];
    std::string state;
    for (int i = 0; i < 400 && state != "complete" && state != "error"; ++i) {
        state = client.Call("aria2.tellStatus", nlohmann::json::array({gid, {"status"}})).value("status", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state, "complete");
    EXPECT_TRUE(ReadWhole(chosen / "示例 文件.zip") == bytes);
    EXPECT_EQ(result.out.find(kSecret), std::string::npos);
    EXPECT_EQ(result.err.find(kSecret), std::string::npos);
}

TEST_F(CliDownloadTest, AWrongAria2SecretFailsTheShareWithAria2sMessage)
{
    const SampleShare share = AddShare("601", "x.bin", "abc");
    Aria2Process aria2(downloads_ / "aria2-own", kSecret);
    const fs::path secretFile = downloads_ / "secret";
    WriteWhole(secretFile, "not-the-secret-5e7a\n");

    const CliResult result = RunCli(
        Arguments({"--aria2", "--aria2-rpc", aria2.address(), "--aria2-secret-file", secretFile.string(), Url(share)}),
        Environment());

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\"Unauthorized\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("not-the-secret-5e7a"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("not-the-secret-5e7a"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("aria2 GID："), std::string::npos) << result.out;
}

TEST_F(CliDownloadTest, ARefusedAria2ConnectionFailsTheShare)
{
    const SampleShare share = AddShare("701", "x.bin", "abc");
    const std::string nobody = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/jsonrpc";

    const CliResult result =
        RunCli(Arguments({"--json", "--aria2", "--aria2-rpc=" + nobody, Url(share)}), Environment());

    EXPECT_EQ(result.status, 1);
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["error"]["kind"], "network");
    EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find("cannot reach aria2 at " + nobody),
              std::string::npos);
}

// A download's failures and notices, and the failure of a call to aria2, are one sentence in the
// run's language: Chinese under zh_CN, English under any other; the part's path and the numbers
// the same in both.
TEST_F(CliDownloadTest, DownloadAndAria2MessagesSpeakTheLocalesLanguage)
{
    // Asked for the rest of a part of 4000 bytes, the server sends the file from byte 0.
    const std::string bytes = FileBytes(10'000);
    const SampleShare refusing = AddShare("801", "resume.bin", bytes, [bytes](const standin::RecordedRequest&) {
        return std::move(
            Reply::Status(206).header("ETag", "\"v1\"").header("Content-Range", "bytes 0-9999/10000").body(bytes));
    });
    // The connection closes after 5000 of the 20000 bytes announced.
    const SampleShare cut = AddShare("802", "cut.bin", "", [](const standin::RecordedRequest&) {
        return std::move(
            Reply::Status(200).header("Content-Length", "20000").body(std::string(5000, 'c')).closeAfter());
    });
    // A part longer than the server's file starts over, and says why.
    standin::ServedFileOptions tagged;
    tagged.etag = "\"v1\"";
    const SampleShare shorter = AddShare("803", "short.bin", FileBytes(40'000), ServeFile(FileBytes(40'000), tagged));
    const SampleShare handed = AddShare("804", "handed.bin", "abc");
    const std::string nobody = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/jsonrpc";

    const auto plant = [](const fs::path& directory, const SampleShare& share, std::size_t size, std::size_t length) {
        WriteWhole(directory / (share.fileName + ".part"), FileBytes(size, 9));
        WriteWhole(directory / (share.fileName + ".part.info"), "quellbrook part 1\naddress " + share.plainAddress +
                                                                    "\nvalidator \"v1\"\nlength " +
                                                                    std::to_string(length) + "\n");
    };
    struct Case {
        const char* name;
        const SampleShare* share;
        std::vector<std::string> options;
        std::size_t partSize;    // a part planted beforehand, with its record; 0 for none
        std::size_t partLength;  // the file's length its record names
        bool notice;             // on standard error as the download goes on, else the share's failure
        const char* chinese;     // {1} the part's path, {2} aria2's address
        const char* english;
    };
    const std::vector<Case> cases = {
        {"ResumeRefused",
         &refusing,
         {"--download"},
         4000,
         10'000,
         false,
         "服务器从第 0 字节续传，而 {1} 止于第 4000 字节",
         "The server resumed at byte 0 where {1} ends at byte 4000"},
        {"ConnectionEndedEarly",
         &cut,
         {"--download", "--retries", "0"},
         0,
         0,
         false,
         "连接在第 5000 字节（共 20000 字节）之后中断；{1} 已保留，供以后续传",
         "The connection ended after byte 5000 of 20000; {1} is kept for a later resume"},
        {"StartingOver",
         &shorter,
         {"--download"},
         60'000,
         60'000,
         true,
         "{1} 有 60000 字节，多于服务器上的 40000 字节；从零重新开始",
         "{1} holds 60000 bytes, more than the server's 40000; starting it again from zero"},
        {"NoAria2Listening",
         &handed,
         {"--aria2", "--aria2-rpc=" + nobody},
         0,
         0,
         false,
         "无法连接 {2} 处的 aria2：",
         "cannot reach aria2 at {2}: "},
    };
    for (const Case& c : cases) {
        for (const char* locale : {"zh_CN.UTF-8", "C.UTF-8"}) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            const fs::path directory = downloads_ / (std::string(c.name) + "-" + locale);
            fs::create_directory(directory);
            if (c.partSize > 0)
                plant(directory, *c.share, c.partSize, c.partLength);
            std::vector<std::string> arguments = Arguments({"--json", "-d", directory.string(), Url(*c.share)});
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            std::map<std::string, std::string> environment = Environment();
            environment["LC_ALL"] = environment["LC_MESSAGES"] = environment["LANG"] = locale;

            const CliResult result = RunCli(arguments, environment);

            const bool chinese = std::string_view(locale).starts_with("zh");
            const std::string expected =
                Fill(chinese ? c.chinese : c.english, {(directory / (c.share->fileName + ".part")).string(), nobody});
            const auto lines = JsonLines(result.out);
            ASSERT_EQ(lines.size(), 1u) << result.out << result.err;
            if (c.notice) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_NE(result.err.find("quellbrook-cli: " + expected + "\n"), std::string::npos) << result.err;
            } else {
                EXPECT_EQ(result.status, 1) << result.err;
                const std::string message = lines[0]["error"]["message"].get<std::string>();
                EXPECT_TRUE(message.starts_with(expected)) << message;
            }
        }
    }
}

// The progress bar as a terminal shows it: one line, redrawn in place, kept once complete.
// -o NAME takes the page's name's place in every way: the part and its record carry NAME, a
// broken run is resumed under it, and a finished one is found again under it.
TEST_F(CliDownloadTest, OutputNamesTheFileAndItsPartInTheDirectory)
{
    const std::string bytes = FileBytes(200'000);
    standin::ServedFileOptions cut;
    cut.resetAfterBodyBytes = 80'000;
    const SampleShare share = AddShare("901", "page-name.zip", bytes, ServeFile(bytes, cut));
    const std::vector<std::string> arguments =
        Arguments({"--json", "--download", "-d", downloads_.string(), "-o", "我的 copy.zip", Url(share)});
    std::vector<std::string> noRetry = arguments;
    noRetry.insert(noRetry.end(), {"--retries", "0"});
    ASSERT_EQ(RunCli(noRetry, Environment()).status, 1);
    EXPECT_EQ(Entries(downloads_), (std::set<std::string>{"我的 copy.zip.part", "我的 copy.zip.part.info"}));
    const std::size_t kept = fs::file_size(downloads_ / "我的 copy.zip.part");
    host_.on("/dl/901/file.bin", ServeFile(bytes));
    host_.clearRequests();

    const CliResult resumed = RunCli(arguments, Environment());

    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ASSERT_EQ(JsonLines(resumed.out).size(), 1u);
    EXPECT_EQ(JsonLines(resumed.out)[0]["file"], (downloads_ / "我的 copy.zip").string());
    EXPECT_TRUE(ReadWhole(downloads_ / "我的 copy.zip") == bytes);
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"我的 copy.zip"});
    EXPECT_NE(resumed.err.find("resuming " + (downloads_ / "我的 copy.zip.part").string() + " at byte " +
                               std::to_string(kept)),
              std::string::npos)
        << resumed.err;

    const CliResult again = RunCli(arguments, Environment());

    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find((downloads_ / "我的 copy.zip").string() + " is already downloaded"), std::string::npos)
        << again.err;
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{"我的 copy.zip"});
}

// What -o cannot be, each refused before anything is sent, with nothing left in the directory.
TEST_F(CliDownloadTest, AnOutputNameTheRulesWouldChangeOrCannotUseIsAUsageError)
{
    const SampleShare share = AddShare("902", "page.zip", FileBytes(1000));
    const SampleShare other = AddShare("903", "other.zip", FileBytes(1000));
    const struct {
        std::vector<std::string> options;
        std::string says;
    } cases[] = {
        {{"--download", "-o", "../x"},
         "-o ../x is not a plain, safe file name for the download directory; x would be one"},
        {{"--download", "-o", "a/b"},
         "-o a/b is not a plain, safe file name for the download directory; ab would be one"},
        {{"--download", "-o", "a\\b"}, "; ab would be one"},
        {{"--download", "-o", "/etc/passwd"}, "; etcpasswd would be one"},
        {{"--download", "-o", "CON"},
         "-o CON is not a plain, safe file name for the download directory; _CON would be one"},
        {{"--download", "-o", "nul.txt"}, "; _nul.txt would be one"},
        {{"--download", "-o", ".."}, "; download would be one"},
        {{"--download", "-o", "x.part"}, "; x.part_ would be one"},
        {{"--download", "-o", "name. "}, "; name would be one"},
        {{"--download", "-o", "a\x1b[2Jb"}, "-o a\\x1b[2Jb is not a plain"},
        {{"--download", "-o", std::string(245, 'n')}, "would be one"},
        {{"--aria2", "-o", "a/b"}, "; ab would be one"},
        {{"--download", "-o", ""}, "-o needs a file name, or - for standard output"},
        {{"-o", "mine.zip"}, "-o goes with --download or --aria2"},
        {{"--download", "-o", "mine.zip", Url(other)}, "-o names the file of a single share, but 2 shares were given"},
        {{"--download", "-o", "-", Url(other)}, "-o names the file of a single share, but 2 shares were given"},
        {{"--aria2", "-o", "-"}, "-o - writes the file to standard output, which only the built-in download can"},
        {{"--download", "--json", "-o", "-"}, "-o - and --json do not go together"},
        {{"--download", "-o", "-", "--dir", "."}, "-o - and --dir do not go together"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(Url(share));

        const CliResult result = RunCli(Arguments(arguments), Environment(), {}, downloads_.string());

        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_TRUE(host_.requests().empty()) << c.says;
        EXPECT_TRUE(Entries(downloads_).empty()) << c.says;
    }
    // A name of the longest length the directory takes is a name as it is.
    const CliResult longest = RunCli(
        Arguments({"--download", "-d", downloads_.string(), "-o", std::string(244, 'n'), Url(share)}), Environment());
    EXPECT_EQ(longest.status, 0) << longest.err;
    EXPECT_EQ(Entries(downloads_), std::set<std::string>{std::string(244, 'n')});
}

// -o - pours the file onto standard output for a pipe, byte for byte, and leaves nothing in the
// directory: no part, no record, no file; the report goes to standard error, with the progress
// lines unless -q.
TEST_F(CliDownloadTest, OutputDashWritesTheFileToAPipeAndNothingToTheDirectory)
{
    const std::string bytes = FileBytes(3'000'000);
    const SampleShare share = AddShare("911", "piped.iso", bytes);
    for (const bool quiet : {false, true}) {
        std::vector<std::string> arguments = {"--download", "-o", "-", Url(share)};
        if (quiet)
            arguments.insert(arguments.begin(), "-q");
        host_.clearRequests();

        const CliResult result = RunCli(Arguments(arguments), Environment(), {}, downloads_.string());

        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == bytes) << result.out.size() << " bytes";
        EXPECT_TRUE(Entries(downloads_).empty());
        EXPECT_NE(result.err.find(share.plainAddress + "\n"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\n下载文件：-\n"), std::string::npos) << result.err;
        const bool told = result.err.find("piped.iso goes to standard output") != std::string::npos;
        const bool progress = result.err.find("quellbrook-cli: piped.iso: done, 2.9 MiB in 0:0") != std::string::npos;
        EXPECT_EQ(told, !quiet) << result.err;
        EXPECT_EQ(progress, !quiet) << result.err;
        // One connection, in order: nothing but the whole file is asked for.
        for (const auto& request : host_.requests())
            EXPECT_EQ(request.header("Range"), "") << request.path;
    }
}

// A connection that breaks off under -o - is asked again for the rest of the same file within the
// run; what cannot be the rest of the bytes already written fails the share.
TEST_F(CliDownloadTest, OutputDashAsksABrokenConnectionForTheRestOfTheSameFile)
{
    const std::string bytes = FileBytes(200'000, 3);
    const auto firstThen = [](standin::Handler first, standin::Handler later) {
        auto served = std::make_shared<std::atomic<int>>(0);
        return [served, first = std::move(first), later = std::move(later)](const standin::RecordedRequest& request) {
            return (*served)++ == 0 ? first(request) : later(request);
        };
    };
    standin::ServedFileOptions cut;
    cut.resetAfterBodyBytes = 70'000;
    standin::ServedFileOptions whole;
    whole.honourRange = false;
    standin::ServedFileOptions wholeCut = whole;
    wholeCut.resetAfterBodyBytes = 70'000;
    standin::ServedFileOptions noTag = cut;
    noTag.etag.reset();
    standin::ServedFileOptions otherTag;
    otherTag.etag = "\"another-version\"";
    // A cache that answers the range from another version, whatever If-Range says.
    const auto ignoringIfRange = [serve = ServeFile(bytes, otherTag)](standin::RecordedRequest request) {
        std::erase_if(request.headers, [](const auto& header) { return header.first == "If-Range"; });
        return serve(request);
    };
    const struct {
        const char* name;
        standin::Handler serve;
        int status;
        std::string says;
        bool ranged;  // a later request asked for the rest with a range
    } cases[] = {
        {"every answer cut, each resumed", ServeFile(bytes, cut), 0, "", true},
        {"Range ignored on the retry", firstThen(ServeFile(bytes, wholeCut), ServeFile(bytes, whole)), 0, "", true},
        {"another version on the retry", firstThen(ServeFile(bytes, cut), ServeFile(bytes, otherTag)), 1,
         "did not send the rest of the same file", true},
        {"a range of another version", firstThen(ServeFile(bytes, cut), ignoringIfRange), 1,
         "did not send the rest of the same file", true},
        {"no validator to ask the rest by", ServeFile(bytes, noTag), 1, " written to standard output", false},
    };
    unsigned id = 920;
    for (const auto& c : cases) {
        const SampleShare share = AddShare(std::to_string(++id), "cut.bin", bytes, c.serve);

        const CliResult result = RunCli(Arguments({"--download", "-o", "-", "--retries", "2", Url(share)}),
                                        Environment(), {}, downloads_.string());

        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
        if (c.status == 0)
            EXPECT_TRUE(result.out == bytes) << c.name << ": " << result.out.size() << " bytes";
        else
            EXPECT_TRUE(bytes.starts_with(result.out)) << c.name;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << "\n" << result.err;
        bool ranged = false;
        for (const auto& request : host_.requests())
            ranged = ranged || (request.path == "/dl/" + share.fileId + "/file.bin" &&
                                request.header("Range").starts_with("bytes=") && !request.header("If-Range").empty());
        EXPECT_EQ(ranged, c.ranged) << c.name;
        EXPECT_TRUE(Entries(downloads_).empty()) << c.name;
    }
}

// A reader that goes away early (`| head -1`) ends the run with a failure that says so, neither
// killed by SIGPIPE nor left hanging on the server.
TEST_F(CliDownloadTest, OutputDashEndsCleanlyWhenTheReaderGoesAway)
{
    const std::string bytes = "first line\n" + FileBytes(4'000'000);
    const SampleShare share = AddSlowShare("931", "long.bin", bytes, 32768, std::chrono::milliseconds(10));
    CliProcess process(Arguments({"--download", "-o", "-", Url(share)}), Environment(), {}, downloads_.string());

    EXPECT_EQ(process.ReadLineAndCloseOutput(), "first line\n");
    const CliResult result = process.Wait();

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write to standard output: Broken pipe after byte "), std::string::npos)
        << result.err;
    EXPECT_TRUE(Entries(downloads_).empty());
}

// On a terminal the bar goes to standard error while the file goes where standard output is
// sent; standard output on the terminal itself would get the file's bytes, which is refused.
TEST_F(CliDownloadTest, OutputDashDrawsItsBarOnTheTerminalOnly)
{
    const std::string bytes = FileBytes(1'500'000, 5);
    const SampleShare share = AddSlowShare("941", "bar.mkv", bytes, 32768, std::chrono::milliseconds(25));
    const std::string file = (downloads_ / "redirected").string();
    TerminalRun run(Arguments({"--download", "-o", "-", Url(share)}),
                    {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}}, "exec \"$0\" \"$@\" > " + file);
    ASSERT_TRUE(run.started());
    run.ReadToEnd(std::chrono::seconds(30));

    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_TRUE(ReadWhole(file) == bytes);
    EXPECT_NE(run.screen().find("100% [##############################]  1.4 MiB / 1.4 MiB"), std::string::npos)
        << run.screen();
    EXPECT_NE(run.screen().find("下载文件：-"), std::string::npos) << run.screen();

    TerminalRun onTerminal(Arguments({"--download", "-o", "-", Url(share)}), {{"TMPDIR", tmp_.path()}});
    ASSERT_TRUE(onTerminal.started());
    onTerminal.ReadToEnd(std::chrono::seconds(30));
    EXPECT_EQ(onTerminal.Wait(), 2);
    EXPECT_NE(onTerminal.screen().find("-o - would write the file's bytes onto the terminal"), std::string::npos)
        << onTerminal.screen();
}

TEST_F(CliDownloadTest, DrawsAProgressBarOnATerminal)
{
    const std::string bytes = FileBytes(1'500'000);
    const SampleShare share = AddSlowShare("801", "movie.mkv", bytes, 32768, std::chrono::milliseconds(25));
    TerminalRun run(Arguments({"--download", "-d", downloads_.string(), Url(share)}),
                    {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(run.started());
    run.ReadToEnd(std::chrono::seconds(30));
    const std::string& screen = run.screen();

    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(ReadWhole(downloads_ / "movie.mkv") == bytes);
    // Several in-place redraws on the way, each a whole line of figures, and the finished line kept.
    std::size_t redraws = 0;
    for (std::size_t at = screen.find("% ["); at != std::string::npos; at = screen.find("% [", at + 1))
        ++redraws;
    EXPECT_GE(redraws, 3u) << screen;
    EXPECT_NE(screen.find("B/s  "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" left"), std::string::npos) << screen;
    EXPECT_NE(screen.find("100% [##############################]  1.4 MiB / 1.4 MiB"), std::string::npos) << screen;
}

}  // namespace
}  // namespace quellbrook::testing_support
