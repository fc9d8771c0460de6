// The interactive path through a pseudo-terminal: the picture drawn by chafa, the code typed at
// the prompt, and Ctrl-C typed at the prompt.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

using standin::FakeFileHost;
using standin::SampleShare;
using standin::StandInHost;

constexpr std::string_view kPrompt = "Verification code: ";

// quellbrook-cli with a pseudo-terminal as its controlling terminal, standard input and outputs.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment)
    {
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), QUELLBROOK_CLI_PATH);
        std::vector<std::string> envp = ChildEnvironment(environment);
        std::vector<char*> argvPointers, envpPointers;
        for (std::string& a : argv)
            argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        for (std::string& e : envp)
            envpPointers.push_back(e.data());
        envpPointers.push_back(nullptr);

        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::execve(QUELLBROOK_CLI_PATH, argvPointers.data(), envpPointers.data());
            ::_exit(127);
        }
    }
    ~TerminalRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    bool started() const { return pid_ > 0; }

    // Reads until the screen's text holds `needle` (true) or the time is up or the terminal closes.
    bool ReadUntil(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{master_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void ReadToEnd() { ReadUntil("\x01never\x01", std::chrono::seconds(20)); }

    void Type(std::string_view keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    int Wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
};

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

    run.Type("\x03");
    run.ReadToEnd();
    EXPECT_EQ(run.Wait(), 130) << run.screen();
    EXPECT_TRUE(tmp_.entries().empty());
    EXPECT_EQ(run.screen().find("普通下载地址"), std::string::npos);
}

}  // namespace
}  // namespace quellbrook::testing_support
