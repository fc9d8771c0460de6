// -q and -v through the real executable: quiet leaves only the results and the errors, on a
// terminal and in a pipe; verbose adds one line for every request, without any secret.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "terminal_run.h"
#include "tests/download/download_fixture.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::SampleShare;

constexpr const char* kCode = "4821";

class CliVerbosityTest : public StandInCliTest {
protected:
    CliVerbosityTest() : downloads_(fs::path(tmp_.path() + "-downloads"))
    {
        fs::create_directory(downloads_);
        fake_.fixCode(kCode);
    }
    ~CliVerbosityTest() override { fs::remove_all(downloads_); }

    // A share whose plain address the stand-in host serves with these bytes, `piece` bytes at a
    // time, so that a progress line has time to come.
    SampleShare AddShare(const std::string& id, const std::string& bytes, std::size_t piece = 0)
    {
        SampleShare share;
        share.fileId = id;
        share.fileName = "file-" + id + ".bin";
        share.fileSize = std::to_string(bytes.size()) + " B";
        share.hashKey = "hk" + id;
        share.plainAddress = host_.url("/dl/" + id + "/file.bin");
        host_.on("/dl/" + id + "/file.bin",
                 [serve = standin::ServeFile(bytes), piece](const standin::RecordedRequest& r) {
                     Reply reply = serve(r);
                     if (piece > 0)
                         reply.drip(piece, std::chrono::milliseconds(25));
                     return reply;
                 });
        fake_.addShare(share);
        return share;
    }

    std::vector<std::string> Download(std::vector<std::string> options, const SampleShare& share) const
    {
        options.insert(options.end(), {"--code", kCode, "--download", "-d", downloads_.string(), Url(share)});
        return options;
    }

    // The lines of standard error that tell of a request.
    static std::vector<std::string> RequestLines(const std::string& err)
    {
        static const std::regex request("^quellbrook-cli: (GET|POST) .*");
        std::vector<std::string> lines;
        std::istringstream stream(err);
        for (std::string line; std::getline(stream, line);) {
            if (std::regex_match(line, request))
                lines.push_back(line);
        }
        return lines;
    }

    fs::path downloads_;
};

TEST_F(CliVerbosityTest, QuietOnATerminalDrawsNoStatusLineNoProgressAndNoNotes)
{
    const std::string bytes = FileBytes(600'000);
    const SampleShare share = AddShare("71000001", bytes, 32768);
    TerminalRun run(Download({"-q"}, share), {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(run.started());
    run.ReadToEnd(std::chrono::seconds(30));

    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_TRUE(ReadWhole(downloads_ / share.fileName) == bytes);
    const std::string& screen = run.screen();
    EXPECT_NE(screen.find("下载文件："), std::string::npos) << screen;
    EXPECT_EQ(screen.find("% ["), std::string::npos) << screen;
    EXPECT_EQ(screen.find("⠋"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("quellbrook-cli: "), std::string::npos) << screen;
}

TEST_F(CliVerbosityTest, QuietInAPipeLeavesOnlyTheResultsAndTheErrors)
{
    const std::string bytes = FileBytes(600'000);
    const SampleShare share = AddShare("71000002", bytes, 32768);

    const CliResult first = RunCli(Download({"--quiet", "--json"}, share), Environment());
    // Run again: the file is there, which a normal run says.
    const CliResult again = RunCli(Download({"-q", "--json"}, share), Environment());
    const CliResult loud = RunCli(Download({"--json"}, share), Environment());

    for (const CliResult* result : {&first, &again}) {
        EXPECT_EQ(result->status, 0) << result->err;
        EXPECT_EQ(result->err, "");
        EXPECT_EQ(JsonLines(result->out).at(0).value("file", ""), (downloads_ / share.fileName).string());
    }
    EXPECT_NE(loud.err.find("is already downloaded"), std::string::npos) << loud.err;

    host_.on("/dl/71000002/file.bin", [](const standin::RecordedRequest&) { return Reply::Status(404); });
    fs::remove(downloads_ / share.fileName);
    const CliResult failed = RunCli(Download({"-q"}, share), Environment());
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.starts_with("quellbrook-cli: " + Url(share) + ": ")) << failed.err;
    EXPECT_NE(failed.err.find("404"), std::string::npos) << failed.err;
}

// Every request the host saw has its line, in the form the manual gives, and only those.
TEST_F(CliVerbosityTest, VerboseGivesOneLineForEveryRequest)
{
    // Slow enough that a second connection joins, so a piece's request has its line too.
    const SampleShare share = AddShare("71000003", FileBytes(3'000'000), std::size_t{16} * 1024);

    const CliResult result = RunCli(Download({"-v", "--json", "--connections", "2"}, share), Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = RequestLines(result.err);
    EXPECT_EQ(lines.size(), host_.requests().size()) << result.err;
    const std::string server = host_.url();
    const std::string figures = R"(: (200|206), (new connection|connection reused), \d+\.\d{3} s)";
    const auto has = [&](const std::string& pattern) {
        const std::regex line("^quellbrook-cli: " + pattern + "$");
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, line); });
    };
    EXPECT_TRUE(has("GET " + server + "/file/71000003: 200, new connection, \\d+\\.\\d{3} s")) << result.err;
    EXPECT_TRUE(has("GET " + server + "/randcodeV2\\.php\\?fid=71000003&rand=[0-9.]+" + figures)) << result.err;
    // The post goes out on the picture's connection.
    EXPECT_TRUE(has("POST " + server + "/guest_loginV2\\.php: 200, connection reused, \\d+\\.\\d{3} s")) << result.err;
    EXPECT_TRUE(has("GET " + server + "/dl/71000003/file\\.bin: 206, new connection, \\d+\\.\\d{3} s")) << result.err;
    EXPECT_EQ(RequestLines(RunCli(Download({"--json"}, share), Environment()).err).size(), 0u);
}

TEST_F(CliVerbosityTest, VerboseShowsNoPasswordOfTheProxyNorAria2sSecret)
{
    const SampleShare share = AddShare("71000004", FileBytes(1000));
    standin::StandInHost aria2;
    aria2.onAny([](const standin::RecordedRequest&) {
        return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", "application/json");
    });
    std::map<std::string, std::string> environment = Environment();
    environment["no_proxy"] = environment["NO_PROXY"] = "";
    environment["QUELLBROOK_ARIA2_SECRET"] = "aria2-secret-5150";
    const std::string rpc = "http://rpcuser:rpcpass@127.0.0.1:" + std::to_string(aria2.port()) + "/jsonrpc";
    const std::string proxy = "http://proxyuser:hunter2@127.0.0.1:" + std::to_string(host_.port());

    const CliResult result = RunCli(
        {"-v", "--code", kCode, "--proxy", proxy, "--noproxy", "localhost", "--aria2", "--aria2-rpc", rpc, Url(share)},
        environment);

    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = RequestLines(result.err);
    ASSERT_EQ(lines.size(), host_.requests().size() + 1) << result.err;
    const std::string throughProxy = " through the proxy http://127.0.0.1:" + std::to_string(host_.port()) + "/: ";
    EXPECT_NE(lines[0].find(Url(share) + throughProxy), std::string::npos) << lines[0];
    EXPECT_NE(result.err.find("quellbrook-cli: POST http://127.0.0.1:" + std::to_string(aria2.port()) +
                              "/jsonrpc: 200, new connection, "),
              std::string::npos)
        << result.err;
    for (const char* secret : {"hunter2", "rpcpass", "aria2-secret-5150", kCode}) {
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret << ": " << result.err;
    }
}

TEST_F(CliVerbosityTest, VerboseSaysWhyARequestGotNoAnswer)
{
    SampleShare share = AddShare("71000005", "abc");
    share.fileId = "71000006";
    share.plainAddress = "http://127.0.0.1:1/dl/gone.bin";
    fake_.addShare(share);

    const CliResult result = RunCli(Download({"-v"}, share), Environment());

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_search(
        result.err,
        std::regex("\nquellbrook-cli: GET http://127\\.0\\.0\\.1:1/dl/gone\\.bin: no answer, \\d+\\.\\d{3} s; "
                   "[^\n]*127\\.0\\.0\\.1[^\n]*\n")))
        << result.err;
}

TEST_F(CliVerbosityTest, VerboseSpeaksTheLocalesLanguage)
{
    const SampleShare share = AddShare("71000007", "abc");
    std::map<std::string, std::string> environment = Environment();
    environment["LC_ALL"] = environment["LANG"] = "zh_CN.UTF-8";

    const CliResult result = RunCli({"-v", "--code", kCode, Url(share)}, environment);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("quellbrook-cli: GET " + Url(share) + "：200，新连接，"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("：200，复用连接，"), std::string::npos) << result.err;
}

TEST_F(CliVerbosityTest, QuietAndVerboseTogetherAreAUsageError)
{
    const SampleShare share = AddShare("71000008", "abc");

    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-q", "-v"}, {"--verbose", "--quiet"}}) {
        const CliResult result = RunCli(Download(options, share), Environment());

        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.starts_with("quellbrook-cli: --quiet and --verbose do not go together: choose one\n"))
            << result.err;
    }
    EXPECT_TRUE(host_.requests().empty());
}

}  // namespace
}  // namespace quellbrook::testing_support
