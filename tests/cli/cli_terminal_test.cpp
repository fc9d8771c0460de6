// The interactive path through a pseudo-terminal: the picture drawn by chafa, the code typed at
// the prompt, and Ctrl-C typed at the prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "standin/fake_file_host.h"
#include "standin/latency_relay.h"
#include "standin/stand_in_host.h"
#include "terminal_run.h"

namespace quellbrook::testing_support {
namespace {

using standin::FakeFileHost;
using standin::SampleShare;
using standin::StandInHost;

constexpr std::string_view kPrompt = "Verification code: ";

class CliTerminalTest : public ::testing::Test {
protected:
    CliTerminalTest() : fake_(host_) { fake_.addShare(share_); }

    std::vector<std::string> Arguments() const { return {"--server", host_.url(), fake_.shareUrl(share_.fileId)}; }

    StandInHost host_;
    FakeFileHost fake_;
    SampleShare share_;
    TemporaryDirectory tmp_;
};

// The lines chafa drew between the heading and the prompt.
std::string PictureOf(const std::string& screen)
{
    const std::size_t heading = screen.find("Share 1 of 1: 示例文件.zip (12.5 MB)");
    const std::size_t prompt = screen.find(kPrompt);
    if (heading == std::string::npos || prompt == std::string::npos || prompt < heading)
        return {};
    return screen.substr(heading, prompt - heading);
}

TEST_F(CliTerminalTest, DrawsThePictureAndTakesTheTypedCode)
{
    TerminalRun run(Arguments(), {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();

    const std::string picture = PictureOf(run.screen());
    // Cells in direct colour (chafa's database gives xterm-256color 24-bit colour) of block symbols.
    EXPECT_NE(picture.find("\x1b[38;2;"), std::string::npos) << picture;
    EXPECT_NE(picture.find("48;2;"), std::string::npos) << picture;
    EXPECT_GE(std::count(picture.begin(), picture.end(), '\n'), 6) << picture;
    EXPECT_NE(picture.find("\xe2\x96"), std::string::npos) << "no block symbol (U+2580..U+259F)";

    run.Type(fake_.lastIssuedCode() + "\r");
    run.ReadToEnd();
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_NE(run.screen().find("普通下载地址：" + share_.plainAddress), std::string::npos) << run.screen();
    EXPECT_TRUE(tmp_.entries().empty());
}

// A backspace takes back the whole of a character of three bytes: the code posted is the one typed after it.
TEST_F(CliTerminalTest, ABackspaceTakesBackAWholeCharacter)
{
    TerminalRun run(Arguments(), {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();

    run.Type("文");
    ASSERT_TRUE(run.ReadUntil(std::string(kPrompt) + "文")) << run.screen();
    run.Type("\x7f" + fake_.lastIssuedCode() + "\r");
    run.ReadToEnd();
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    EXPECT_NE(run.screen().find("普通下载地址：" + share_.plainAddress), std::string::npos) << run.screen();
}

TEST_F(CliTerminalTest, NoColorDrawsWithoutColours)
{
    TerminalRun run(Arguments(), {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();

    const std::string picture = PictureOf(run.screen());
    EXPECT_EQ(picture.find("\x1b[38;"), std::string::npos) << picture;
    EXPECT_EQ(picture.find("\x1b[48;"), std::string::npos) << picture;
    EXPECT_GE(std::count(picture.begin(), picture.end(), '\n'), 6) << picture;
}

TEST_F(CliTerminalTest, CtrlCAtThePromptExitsWith130AndLeavesNothing)
{
    TerminalRun run(Arguments(), {{"TMPDIR", tmp_.path()}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(kPrompt)) << run.screen();
    EXPECT_FALSE(tmp_.entries().empty());

    run.Type("12");
    ASSERT_TRUE(run.ReadUntil(std::string(kPrompt) + "12")) << run.screen();
    run.Type("\x03");
    run.ReadToEnd();
    EXPECT_EQ(run.Wait(), 130) << run.screen();
    EXPECT_TRUE(tmp_.entries().empty());
    EXPECT_EQ(run.screen().find("普通下载地址"), std::string::npos);
    // The prompt's line is ended, so the shell's prompt starts on a line of its own.
    const std::string afterPrompt = run.screen().substr(run.screen().rfind(kPrompt) + kPrompt.size());
    EXPECT_TRUE(afterPrompt.starts_with("12\r\n")) << afterPrompt;
}

// `quellbrook-cli --json ... | cat` on a terminal: the results reach the screen through cat, so the
// status line must be gone before they come, and before the tool exits.
TEST(CliTerminalMannersTest, TheStatusLineNeverSharesALineWithResultsPipedOntoTheTerminal)
{
    StandInHost host;
    FakeFileHost fake(host);
    fake.fixCode("4821");
    std::vector<std::string> arguments;
    for (int i = 0; i < 3; ++i) {
        SampleShare share;
        share.fileId = std::to_string(20000000 + i);
        share.plainAddress = "http://127.0.0.1/dl/" + share.fileId;
        fake.addShare(share);
        arguments.push_back(share.fileId);
    }
    // Each request takes a while, so the status line is up while earlier results are printed.
    standin::LatencyRelay relay(host.port(), std::chrono::milliseconds(40));
    for (std::string& id : arguments)
        id = relay.url(id.insert(0, "/file/"));
    arguments.insert(arguments.begin(),
                     {"--server", relay.url(), "--json", "--jobs", "1", "--captcha-command", "echo 4821 #"});
    TemporaryDirectory tmp;

    TerminalRun run(arguments, {{"TMPDIR", tmp.path()}, {"TERM", "xterm-256color"}}, "\"$0\" \"$@\" | cat");
    ASSERT_TRUE(run.started());
    run.ReadToEnd();
    EXPECT_EQ(run.Wait(), 0) << run.screen();
    ASSERT_NE(run.screen().find("Waiting for the file host"), std::string::npos) << "no status line was drawn";
    std::size_t results = 0;
    for (const std::string& line : run.VisibleLines()) {
        EXPECT_EQ(line.find("Waiting for the file host"), std::string::npos) << line;
        if (line.find("\"address\"") != std::string::npos) {
            ++results;
            EXPECT_TRUE(line.starts_with("{")) << line;
        }
    }
    EXPECT_EQ(results, 3u) << run.screen();
}

}  // namespace
}  // namespace quellbrook::testing_support
