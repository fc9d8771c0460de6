// quellbrook-cli through its real executable against the stand-in file host, with no terminal.
#include <signal.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <libpsl.h>
#include <pcre2.h>
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

using standin::Base64;
using standin::FakeFileHost;
using standin::Reply;
using standin::SampleShare;
using standin::StandInHost;

SampleShare Share(std::string id, std::string name, std::string size)
{
    SampleShare share;
    share.fileId = std::move(id);
    share.fileName = std::move(name);
    share.fileSize = std::move(size);
    share.hashKey = "hk" + share.fileId;
    share.plainAddress = "http://127.0.0.1/dl/" + share.fileId + "/" + share.fileName;
    return share;
}

// The session cookie each post carried.
std::vector<std::string> PostSessions(const StandInHost& host)
{
    std::vector<std::string> sessions;
    for (const auto& request : host.requests()) {
        if (request.path == "/guest_loginV2.php")
            sessions.push_back(request.header("Cookie"));
    }
    return sessions;
}

std::size_t CountRequests(const StandInHost& host, std::string_view path)
{
    std::size_t count = 0;
    for (const auto& request : host.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

class CliRunTest : public StandInCliTest {
protected:
    std::vector<std::string> Arguments(std::vector<std::string> rest) const
    {
        rest.insert(rest.begin(), {"--server", host_.url()});
        return rest;
    }
};

TEST_F(CliRunTest, OneShareWithCodePrintsTheLabelledAddresses)
{
    const SampleShare share;
    fake_.addShare(share);
    fake_.fixCode("4821");

    const CliResult result = RunCli(Arguments({"--code", "4821", Url(share)}), Environment());

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string plain = share.plainAddress;
    EXPECT_EQ(result.out, Url(share) + "\n" + "【文件名】:示例文件.zip\n" + "【文件大小】:12.5 MB\n" +
                              "普通下载地址：" + plain + "\n" + "迅雷下载地址：thunder://" +
                              Base64("AA" + plain + "ZZ") + "\n" + "旋风下载地址：qqdl://" + Base64(plain) + "\n" +
                              "快车下载地址：flashget://" + Base64("[FLASHGET]" + plain + "[FLASHGET]") +
                              "&standin\n\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(CliRunTest, BatchThroughCaptchaCommandGivesOneJsonObjectPerShareInOrder)
{
    const std::vector<SampleShare> shares = {Share("1001", "一.zip", "1 MB"), Share("1002", "two.rar", "2.5 GB"),
                                             Share("1003", "三 3.7z", "300 KB")};
    for (const SampleShare& share : shares)
        fake_.addShare(share);

    const CliResult result = RunCli(
        Arguments({"--json", "--captcha-command", FAKE_OCR_PATH, Url(shares[0]), Url(shares[1]), Url(shares[2])}),
        Environment());

    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), shares.size()) << result.out;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const SampleShare& share = shares[i];
        const std::string& plain = share.plainAddress;
        const nlohmann::json expected = {
            {"address", Url(share)},
            {"fileId", share.fileId},
            {"fileName", share.fileName},
            {"fileSize", share.fileSize},
            {"plain", plain},
            {"thunder", "thunder://" + Base64("AA" + plain + "ZZ")},
            {"xuanfeng", "qqdl://" + Base64(plain)},
            {"flashget", "flashget://" + Base64("[FLASHGET]" + plain + "[FLASHGET]") + "&standin"},
        };
        EXPECT_EQ(lines[i], expected) << "share " << i;
    }
    // Each share had a session of its own: three posts, three different cookies.
    const std::vector<std::string> sessions = PostSessions(host_);
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 3u);
    EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(CliRunTest, WrongCodeGetsAFreshPictureAndTheRightOneWins)
{
    const SampleShare share;
    fake_.addShare(share);
    const std::string marker = tmp_.path() + "-marker";

    const CliResult result = RunCli(
        Arguments({"--json", "--captcha-command", std::string(FAKE_OCR_PATH) + " --wrong-first " + marker, Url(share)}),
        Environment());
    std::filesystem::remove(marker);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("the code was not accepted"), std::string::npos) << result.err;
    EXPECT_EQ(CountRequests(host_, "/randcodeV2.php"), 2u);
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 2u);
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["plain"], share.plainAddress);
}

TEST_F(CliRunTest, CodesRefusedOnEveryTryFailTheShare)
{
    const SampleShare share;
    fake_.addShare(share);
    fake_.fixCode("1111");

    const CliResult result =
        RunCli(Arguments({"--json", "--tries", "2", "--captcha-command", "echo 0000", Url(share)}), Environment());

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 2u);
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["error"]["kind"], "no_link");
    EXPECT_FALSE(lines[0].contains("plain"));
    EXPECT_EQ(lines[0]["fileName"], share.fileName);
}

TEST_F(CliRunTest, FailingSharesDoNotStopTheOthers)
{
    const SampleShare first = Share("2001", "first.zip", "1 MB");
    const SampleShare last = Share("2004", "last.zip", "4 MB");
    fake_.addShare(first);
    fake_.addShare(last);
    host_.on("/file/2003", [](const auto&) { return Reply::Html("<html><body>nothing to see</body></html>"); });
    const std::string missing = host_.url("/file/2002");
    const std::string unrecognised = host_.url("/file/2003");

    const CliResult result =
        RunCli(Arguments({"--json", "--captcha-command", FAKE_OCR_PATH, Url(first), missing, unrecognised, Url(last)}),
               Environment());

    EXPECT_EQ(result.status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0]["plain"], first.plainAddress);
    EXPECT_EQ(lines[1]["address"], missing);
    EXPECT_EQ(lines[1]["fileId"], "2002");
    // The page client's own message and kind.
    EXPECT_NE(lines[1]["error"]["message"].get<std::string>().find("404"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1]["error"]["kind"], "http_status");
    EXPECT_EQ(lines[2]["error"]["kind"], "not_recognised");
    EXPECT_EQ(lines[2]["error"]["message"], "The address is not a share page of the file host");
    EXPECT_EQ(lines[3]["plain"], last.plainAddress);
    // One line on standard error for each failure, naming its share.
    EXPECT_NE(result.err.find("quellbrook-cli: " + missing + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("quellbrook-cli: " + unrecognised + ": The address is not a share page"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
}

TEST_F(CliRunTest, AddressListFromStandardInputSkipsBlanksAndComments)
{
    const SampleShare a = Share("3001", "a.zip", "1 MB");
    const SampleShare b = Share("3002", "b.zip", "2 MB");
    fake_.addShare(a);
    fake_.addShare(b);
    const std::string list = "# my shares\n\n   " + Url(a) + "  \r\n#" + Url(b) + "\n\t\n" + Url(b) + "\n";

    const CliResult result =
        RunCli(Arguments({"--json", "--captcha-command", FAKE_OCR_PATH, "-i", "-"}), Environment(), list);

    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0]["address"], Url(a));
    EXPECT_EQ(lines[1]["address"], Url(b));
}

TEST_F(CliRunTest, ServerTextReachesTheTerminalOnlyAsVisibleEscapes)
{
    SampleShare share = Share("4001", "\x1b]0;owned\x07名\x1b[2J.zip",
                              "1\xc2\x9b"
                              "5 MB");
    share.plainAddress = "http://127.0.0.1/dl/\x1b]52;c;b3duZWQ=\x07";
    fake_.addShare(share);
    fake_.fixCode("1234");

    const CliResult result = RunCli(Arguments({"--code", "1234", Url(share)}), Environment());

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("【文件名】:\\x1b]0;owned\\x07名\\x1b[2J.zip\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("【文件大小】:1\\u009b5 MB\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("普通下载地址：http://127.0.0.1/dl/\\x1b]52;c;b3duZWQ=\\x07\n"), std::string::npos);
    for (const std::string* text : {&result.out, &result.err}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\x07'), std::string::npos);
        EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos);
    }
}

TEST_F(CliRunTest, CaptchaCommandGetsThePathAsAnArgumentNotAsShellText)
{
    const SampleShare share;
    fake_.addShare(share);
    // A temporary directory whose name a shell would act on if it were pasted into the command.
    const std::string hostile = tmp_.path() + "/a dir; touch pwned; $(touch pwned2) 'q\"";
    std::filesystem::create_directory(hostile);
    const std::string record = tmp_.path() + "/paths";

    const CliResult result = RunCli(Arguments({"--json", "--captcha-command",
                                               std::string(FAKE_OCR_PATH) + " --record '" + record + "'", Url(share)}),
                                    {{"TMPDIR", hostile}});

    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream paths(record);
    std::string path;
    std::getline(paths, path);
    EXPECT_TRUE(path.starts_with(hostile + "/quellbrook-cli.")) << path;
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    EXPECT_TRUE(std::filesystem::is_empty(hostile));
}

TEST_F(CliRunTest, ConcurrentSharesEachUseADirectoryOfTheirOwn)
{
    std::vector<std::string> arguments = {"--json", "--jobs", "4", "--captcha-command"};
    const std::string record = tmp_.path() + "-paths";
    arguments.push_back(std::string(FAKE_OCR_PATH) + " --record " + record);
    for (int i = 0; i < 6; ++i) {
        const SampleShare share = Share(std::to_string(5000 + i), "f" + std::to_string(i), "1 MB");
        fake_.addShare(share);
        arguments.push_back(Url(share));
    }

    const CliResult result = RunCli(Arguments(arguments), Environment());

    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream paths(record);
    std::set<std::string> directories;
    for (std::string path; std::getline(paths, path);)
        directories.insert(std::filesystem::path(path).parent_path().string());
    std::filesystem::remove(record);
    EXPECT_EQ(directories.size(), 6u);
    EXPECT_TRUE(tmp_.entries().empty());
}

// The usage cases themselves are checked in-process (cli_options_test); this one proves, through
// the real executable and its real lack of a terminal, that a usage error sends nothing.
TEST(CliUsageTest, AUsageErrorExitsWithTwoBeforeAnyRequest)
{
    StandInHost host;
    FakeFileHost fake(host);
    fake.addShare(SampleShare{});
    TemporaryDirectory tmp;

    const CliResult result = RunCli({fake.shareUrl("12345678")}, {{"TMPDIR", tmp.path()}});

    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quellbrook-cli: No terminal to ask the verification code on: give --code or "
              "--captcha-command\nRun quellbrook-cli --help for the options.\n");
    EXPECT_TRUE(host.requests().empty());
    EXPECT_TRUE(tmp.entries().empty());
}

// A share address that is no web address is a usage error, found before a name is looked up.
// The stand-in host is every request's proxy here, so whatever the run sent would be recorded;
// a good share stands beside the bad one.
TEST(CliUsageTest, AShareAddressThatIsNoWebAddressIsRefusedBeforeAnyRequest)
{
    StandInHost host;
    FakeFileHost fake(host);
    fake.addShare(SampleShare{});
    TemporaryDirectory tmp;
    const std::string good = "http://share.example/file/12345678";
    struct Case {
        std::vector<std::string> addresses;
        std::string list;  // standard input for -i -
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"not-a-url"},
         "",
         "quellbrook-cli: share address not-a-url: there is no scheme: write http:// or https:// in front\n"},
        {{good, "www.share.example/file/1"}, "", "share address www.share.example/file/1: there is no scheme"},
        {{good, "http://not-a-url/file/1"}, "", "the host must be a name with a dot (www.example.com), an IP"},
        {{"https://fileserver:8443/file/1"}, "", "the host must be a name with a dot"},
        {{"ftp://share.example/file/1"}, "", "share address ftp://share.example/file/1: the scheme must be http"},
        {{"http://share.example:99999/file/1"}, "", "the port must be a number from 1 to 65535"},
        {{"http://:80/file/1"}, "", "the host is missing"},
        {{"-i", "-"}, "# shares\n" + good + "\nnot-a-url\n", "standard input:3: share address not-a-url: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--code", "4821"};
        arguments.insert(arguments.end(), c.addresses.begin(), c.addresses.end());
        const CliResult result = RunCli(arguments, {{"TMPDIR", tmp.path()}, {"http_proxy", host.url()}}, c.list);

        EXPECT_EQ(result.status, 2) << c.says << "\n" << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_TRUE(host.requests().empty()) << c.says;
    }
    // The same good share alone is fetched through the proxy, so the proxy would have seen the rest.
    EXPECT_NE(RunCli({"--code", "4821", good}, {{"TMPDIR", tmp.path()}, {"http_proxy", host.url()}}).status, 2);
    EXPECT_FALSE(host.requests().empty());
}

// As curl -V: the version, then each library with the version the running program has.
TEST(CliVersionTest, PrintsItsVersionAndTheLibrariesVersions)
{
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(curl->ssl_version, nullptr) << "Debian's libcurl has TLS";
    const std::string libraries =
        std::string("libcurl/") + curl->version + " (" + curl->ssl_version + ") zlib/" + zlibVersion() + " PCRE2/" +
        std::to_string(PCRE2_MAJOR) + "." + std::to_string(PCRE2_MINOR) + " libpng/" + png_get_libpng_ver(nullptr) +
        " libpsl/" + std::string(psl_get_version()).substr(0, std::string(psl_get_version()).find(' ')) + " chafa/";
    TemporaryDirectory tmp;
    for (const auto& [locale, label] : {std::pair{"C.UTF-8", "Libraries: "}, std::pair{"zh_CN.UTF-8", "程序库："}}) {
        const CliResult result = RunCli({"--version"}, {{"LC_ALL", locale}, {"TMPDIR", tmp.path()}});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("quellbrook-cli ")) << result.out;
        const std::string second = result.out.substr(result.out.find('\n') + 1);
        EXPECT_TRUE(second.starts_with(label + libraries)) << second << "\nwanted: " << label << libraries;
        EXPECT_TRUE(std::regex_search(second, std::regex(R"(chafa/\d+\.\d+\.\d+\n$)"))) << second;
    }
}

// Ctrl-C while a transfer hangs: the run ends at once with 130 and takes its temporary files along.
class CliInterruptTest : public ::testing::Test {
protected:
    CliInterruptTest() : fake_(host_) { fake_.addShare(SampleShare{}); }

    // Starts the run, waits until `ready` holds, interrupts and times the end.
    void InterruptWhen(const std::vector<std::string>& arguments, const std::function<bool()>& ready)
    {
        CliProcess process(arguments, {{"TMPDIR", tmp_.path()}});
        for (int i = 0; i < 1000 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(ready());
        EXPECT_FALSE(tmp_.entries().empty()) << "the share's directory exists while it works";
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(process.pid(), SIGINT), 0);
        const CliResult result = process.Wait(std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(result.status, 130) << result.err;
        // The stall limit would hold the transfer for 30 s.
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(tmp_.entries().empty());
    }

    StandInHost host_;
    FakeFileHost fake_;
    TemporaryDirectory tmp_;
};

TEST_F(CliInterruptTest, CtrlCDuringTheImageTransfer)
{
    host_.on("/randcodeV2.php", [](const auto&) { return Reply::NeverAnswer(); });
    InterruptWhen({"--server", host_.url(), "--code", "1234", fake_.shareUrl("12345678")},
                  [&] { return host_.requests().size() >= 2; });
}

TEST_F(CliInterruptTest, CtrlCWhileTheCaptchaCommandRunsEndsItToo)
{
    const std::string pidFile = tmp_.path() + "-pid";
    pid_t sleeper = 0;
    InterruptWhen({"--server", host_.url(), "--captcha-command",
                   "sh -c 'echo $$ > " + pidFile + ".new; mv " + pidFile + ".new " + pidFile + "; exec sleep 30' sh",
                   fake_.shareUrl("12345678")},
                  [&] {
                      std::ifstream file(pidFile);
                      return static_cast<bool>(file >> sleeper);
                  });
    std::filesystem::remove(pidFile);
    ASSERT_GT(sleeper, 0);
    for (int i = 0; i < 100 && Running(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Running(sleeper)) << "the command's own child is still running";
}

}  // namespace
}  // namespace quellbrook::testing_support
