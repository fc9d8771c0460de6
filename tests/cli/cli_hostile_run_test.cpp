// quellbrook-cli through its real executable where what it works with turns against it: a long
// batch under a small descriptor limit, a planted captcha file, helper programs that stall, leave
// children behind or never end their line, an output that fails, and an input line with a NUL.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::SampleShare;

constexpr std::string_view kCode = "4821";

std::size_t CountRequests(const standin::StandInHost& host, std::string_view path)
{
    std::size_t count = 0;
    for (const auto& request : host.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

pid_t ReadPid(const std::string& path)
{
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

class CliHostileRunTest : public StandInCliTest {
protected:
    CliHostileRunTest() { fake_.fixCode(std::string(kCode)); }

    SampleShare AddShare(int number)
    {
        SampleShare share;
        share.fileId = std::to_string(10000000 + number);
        share.fileName = "file-" + std::to_string(number) + ".zip";
        share.fileSize = "1 KB";
        share.hashKey = "hk" + share.fileId;
        share.plainAddress = "http://127.0.0.1/dl/" + share.fileId;
        fake_.addShare(share);
        return share;
    }

    std::vector<std::string> Arguments(std::vector<std::string> rest) const
    {
        rest.insert(rest.begin(), {"--server", host_.url(), "--json"});
        return rest;
    }

    // A helper program for --captcha-command: a shell script in the test's directory.
    std::string Helper(const std::string& name, const std::string& script) const
    {
        std::string path = helpers_.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    TemporaryDirectory helpers_{"quellbrook-cli-helpers"};
};

// Each share's session, connection and directory go when it is done: a batch far longer than
// the descriptor limit succeeds whole and leaves nothing behind.
TEST_F(CliHostileRunTest, ALongBatchUnderASmallDescriptorLimitSucceedsWholeAndLeavesNothing)
{
    constexpr int kShares = 240;
    std::vector<std::string> arguments = Arguments({"--captcha-command", "echo " + std::string(kCode) + " #"});
    for (int i = 0; i < kShares; ++i)
        arguments.push_back(Url(AddShare(i)));

    const CliResult result = RunCli(arguments, Environment(), {}, {}, "ulimit -n 64 && exec \"$0\" \"$@\"");
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 2000);
    const auto objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(kShares));
    for (int i = 0; i < kShares; ++i)
        EXPECT_EQ(objects[i]["plain"], "http://127.0.0.1/dl/" + std::to_string(10000000 + i)) << objects[i];
    EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(CliHostileRunTest, ACaptchaFileIsWrittenOnlyAsARegularFile)
{
    const SampleShare share = AddShare(1);
    const std::string victim = helpers_.path() + "/victim";
    std::ofstream(victim) << "keep me";
    const std::string link = helpers_.path() + "/captcha-link.png";
    fs::create_symlink(victim, link);
    const std::string fifo = helpers_.path() + "/captcha-fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const auto& [path, why] : {std::pair{link, "symbolic link"}, std::pair{fifo, "not a regular file"}}) {
        const CliResult result = RunCli(
            Arguments({"--captcha-command", "echo " + std::string(kCode) + " #", "--captcha-file", path, Url(share)}),
            Environment());
        EXPECT_EQ(result.status, 1) << result.err;
        const auto objects = JsonLines(result.out);
        ASSERT_EQ(objects.size(), 1u) << result.out;
        EXPECT_EQ(objects[0]["error"]["kind"], "file_system") << objects[0];
        EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
    }
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 0u);

    // A regular file already there is replaced with the picture.
    const std::string plain = helpers_.path() + "/captcha.png";
    std::ofstream(plain) << "old";
    const CliResult result = RunCli(
        Arguments({"--captcha-command", "echo " + std::string(kCode) + " #", "--captcha-file", plain, Url(share)}),
        Environment());
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream written(plain, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}).substr(1, 3), "PNG");
}

struct HelperCase {
    const char* name;
    const char* script;   // run as the helper; CHILD_PID is where it notes the pid of a child it leaves
    const char* options;  // more options, or ""
    const char* message;  // what the share's error says, or "" when the share succeeds
};

class CliHelperTest : public CliHostileRunTest, public ::testing::WithParamInterface<HelperCase> {};

// Every helper's try ends: on its line, on its exit, after 256 bytes without a line end, or at
// its time limit; whatever it started ends with it.
TEST_P(CliHelperTest, TheTryEndsAndTheHelpersGroupWithIt)
{
    const HelperCase& helper = GetParam();
    const SampleShare share = AddShare(1);
    const std::string childPid = helpers_.path() + "/child.pid";
    std::string script = helper.script;
    for (std::size_t at; (at = script.find("CHILD_PID")) != std::string::npos;)
        script.replace(at, 9, childPid);
    std::vector<std::string> arguments = Arguments({"--captcha-command", Helper("helper", script)});
    if (*helper.options)
        arguments.insert(arguments.end(), {"--captcha-timeout", helper.options});
    arguments.push_back(Url(share));

    const CliResult result = RunCli(arguments, Environment());
    const auto objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 1u) << result.out << result.err;
    if (*helper.message) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(objects[0]["error"]["kind"], "no_code") << objects[0];
        EXPECT_NE(objects[0]["error"]["message"].get<std::string>().find(helper.message), std::string::npos)
            << objects[0];
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(objects[0]["plain"], share.plainAddress);
    }
    const pid_t child = ReadPid(childPid);
    ASSERT_GT(child, 0) << "the helper did not start its child";
    for (int i = 0; i < 100 && Running(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Running(child)) << "the helper's child outlived the try";
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, CliHelperTest,
    ::testing::Values(HelperCase{"LeavesABackgroundChild", "sleep 300 & echo $! > CHILD_PID\necho 4821", "", ""},
                      HelperCase{"ExitsWithoutALineEndWhileItsChildKeepsThePipe",
                                 "sleep 300 & echo $! > CHILD_PID\nprintf 4821\nexit 0", "", ""},
                      HelperCase{"WritesWithoutEverEndingALine",
                                 "sleep 300 & echo $! > CHILD_PID\nwhile :; do printf 0123456789; done", "",
                                 "256 bytes without ending a line"},
                      HelperCase{"NeverAnswers", "sleep 300 & echo $! > CHILD_PID\nwait", "1", "--captcha-timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed write of the results stops the run with a message and a failure status.
TEST_F(CliHostileRunTest, AFullOutputFailsTheRunAndSaysSo)
{
    const SampleShare share = AddShare(1);
    const CliResult result = RunCli(Arguments({"--code", std::string(kCode), Url(share)}), Environment(), {}, {},
                                    "exec \"$0\" \"$@\" >/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write the results"), std::string::npos) << result.err;
}

// The reader goes after the first line (`| head -1`): no code is posted after the write that failed.
TEST_F(CliHostileRunTest, AReaderThatGoesStopsThePosts)
{
    std::vector<std::string> arguments;
    arguments.reserve(5);
    for (int i = 0; i < 3; ++i)
        arguments.push_back(Url(AddShare(i)));
    // The first share's code at once; the second's once the reader has gone; the third's never.
    const std::string gone = helpers_.path() + "/reader-gone";
    const std::string count = helpers_.path() + "/count";
    const std::string helper =
        Helper("helper", "n=$(cat " + count + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + count +
                             "\nif [ $n -ge 2 ]; then while [ ! -e " + gone +
                             " ]; do sleep 0.02; done; fi\nif [ $n -ge 3 ]; then exec sleep 300; fi\necho 4821");
    arguments.insert(arguments.begin(), {"--captcha-command", helper});

    CliProcess process(Arguments(arguments), Environment());
    const std::string firstLine = process.ReadLineAndCloseOutput();
    std::ofstream marker{gone};
    marker.close();
    const CliResult result = process.Wait();
    EXPECT_EQ(JsonLines(firstLine).size(), 1u) << firstLine;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write the results"), std::string::npos) << result.err;
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 2u);
}

TEST_F(CliHostileRunTest, ANulInAnInputLineFailsThatShareAndNamesIt)
{
    const SampleShare first = AddShare(1);
    const SampleShare second = AddShare(2);
    const std::string list = Url(first) + "\n" + Url(second) + std::string("\0/../x", 6) + "\n";
    const CliResult result =
        RunCli(Arguments({"--captcha-command", "echo " + std::string(kCode) + " #", "-i", "-"}), Environment(), list);
    EXPECT_EQ(result.status, 1);
    const auto objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 2u) << result.out;
    EXPECT_EQ(objects[0]["plain"], first.plainAddress);
    EXPECT_EQ(objects[1]["address"], Url(second) + std::string("\0/../x", 6));
    EXPECT_EQ(objects[1]["error"]["kind"], "bad_address");
    EXPECT_NE(result.err.find(Url(second) + "\\x00/../x: "), std::string::npos) << result.err;
    EXPECT_EQ(CountRequests(host_, "/file/" + second.fileId), 0u);
}

}  // namespace
}  // namespace quellbrook::testing_support
