// The command line's options turned into a run, in-process: every usage mistake, and what a good
// command line asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "cli/cli_failure.h"
#include "cli/command_line.h"
#include "cli_process.h"

namespace quellbrook::cli {
namespace {

using testing_support::TemporaryDirectory;

struct Parse {
    explicit Parse(std::vector<std::string> arguments_, bool terminal_ = false, std::string standardInput_ = {},
                   std::map<std::string, std::string> environment_ = {})
        : arguments(std::move(arguments_)),
          terminal(terminal_),
          standardInput(std::move(standardInput_)),
          environment(std::move(environment_))
    {
    }

    std::vector<std::string> arguments;
    bool terminal = false;
    std::string standardInput;
    std::map<std::string, std::string> environment;

    ParsedCommandLine operator()() const
    {
        std::vector<const char*> argv = {"quellbrook-cli"};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        std::istringstream input(standardInput);
        ParseContext context;
        context.terminal = terminal;
        context.standardInput = &input;
        context.variable = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            if (found == environment.end())
                return std::nullopt;
            return found->second;
        };
        return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), context);
    }
};

// The usage message a command line gets, or "" when it parses.
std::string UsageMessage(const Parse& parse)
{
    try {
        parse();
    } catch (const CliFailure& failure) {
        EXPECT_EQ(failure.kind(), "usage");
        return failure.what();
    }
    return {};
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, IsRefusedSayingWhy)
{
    const std::string message = UsageMessage(Parse(GetParam().arguments));
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << "message: " << message;
}

INSTANTIATE_TEST_SUITE_P(
    Shares, UsageTest,
    ::testing::Values(
        UsageCase{"NoAddress", {"--code", "1234"}, "No share address"},
        UsageCase{"OnlyBlanksGiven", {"--code", "1234", " \t"}, "No share address"},
        UsageCase{"OnlyCommentsInList", {"--code", "1234", "-i", "/dev/null"}, "No share address"},
        UsageCase{"UnreadableList", {"--code", "1234", "-i", "/nonexistent/list"}, "Cannot read /nonexistent/list"},
        UsageCase{"FtpServer", {"--server", "ftp://127.0.0.1", "--code", "1234", "SHARE"}, "http or https"},
        UsageCase{"ServerWithPath", {"--server", "http://127.0.0.1/x", "--code", "1234", "SHARE"}, "--server"},
        UsageCase{"CodeForTwoShares", {"--code", "1234", "SHARE", "SHARE"}, "single share"},
        UsageCase{"CodeAndCommand", {"--code", "1234", "--captcha-command", "cat", "SHARE"}, "cannot be used together"},
        UsageCase{"EmptyCode", {"--code", " ", "SHARE"}, "--code is empty"},
        UsageCase{"EmptyCommand", {"--captcha-command", "", "SHARE"}, "--captcha-command is empty"},
        UsageCase{"NoTerminalNoCode", {"SHARE"}, "No terminal"},
        UsageCase{"ZeroTries", {"--tries", "0", "--code", "1", "SHARE"}, "--tries"},
        UsageCase{"TooManyJobs", {"--jobs", "1000", "--code", "1", "SHARE"}, "--jobs"},
        UsageCase{"JobsNotANumber", {"--jobs", "many", "--code", "1", "SHARE"}, "--jobs"},
        UsageCase{"UnknownOption", {"--frobnicate", "SHARE"}, "frobnicate"},
        UsageCase{"UnknownOptionShownVisibly", {"--\x1b]0;x\x07", "SHARE"}, "\\x1b]0;x\\x07"}),
    [](const auto& info) { return std::string(info.param.name); });

// The download options' own mistakes.
INSTANTIATE_TEST_SUITE_P(
    Downloads, UsageTest,
    ::testing::Values(
        UsageCase{"Aria2SwallowedTheShare", {"--code", "1", "--aria2", "http://127.0.0.1:9/file/1"}, "--aria2=URL"},
        UsageCase{
            "DownloadSwallowedTheShare", {"--code", "1", "--download", "http://127.0.0.1:9/file/1"}, "--download=DIR"},
        UsageCase{"Aria2AndDownload", {"--code", "1", "--aria2", "--download", "--", "SHARE"}, "choose one"},
        UsageCase{"SecretFileWithoutAria2",
                  {"--code", "1", "--aria2-secret-file", "/dev/null", "SHARE"},
                  "--aria2-secret-file goes with --aria2"},
        UsageCase{"DirWithDownload", {"--code", "1", "--dir", "/tmp", "--download=/tmp", "SHARE"}, "aria2's directory"},
        UsageCase{"UnreadableSecretFile",
                  {"--code", "1", "--aria2-secret-file", "/nonexistent/secret", "SHARE", "--aria2"},
                  "cannot read the aria2 secret file /nonexistent/secret"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, AGoodCommandLineBecomesItsRun)
{
    const ParsedCommandLine parsed =
        Parse({"--jobs", "7", "--tries", "5", "--json", "--captcha-command", "ocr", "--captcha-file", "/tmp/p.png",
               " http://a.example/file/1 ", "-i", "-"},
              false, "# a comment\n\nhttp://b.example/file/2\r\n  http://c.example/file/3\n", {{"NO_COLOR", "1"}})();
    ASSERT_TRUE(parsed.run);
    const RunRequest& run = *parsed.run;
    EXPECT_EQ(run.addresses, (std::vector<std::string>{"http://a.example/file/1", "http://b.example/file/2",
                                                       "http://c.example/file/3"}));
    EXPECT_EQ(run.settings.jobs, 7);
    EXPECT_EQ(run.settings.tries, 5);
    EXPECT_TRUE(run.settings.json);
    EXPECT_EQ(run.settings.captchaCommand, "ocr");
    EXPECT_EQ(run.settings.captchaFile, "/tmp/p.png");
    EXPECT_FALSE(run.settings.code);
    EXPECT_FALSE(run.settings.picture.colour);
    EXPECT_TRUE(run.steps.empty());
}

TEST(OptionsTest, ATerminalIsEnoughToAskTheCodes)
{
    const ParsedCommandLine parsed = Parse({"http://a.example/file/1"}, true)();
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.run->settings.tries, 3);
    EXPECT_EQ(parsed.run->settings.jobs, 4);
    EXPECT_FALSE(parsed.run->settings.json);
    EXPECT_TRUE(parsed.run->settings.picture.colour);
}

TEST(OptionsTest, HelpAndVersionAreAnswersNotRuns)
{
    const ParsedCommandLine help = Parse({"--help"})();
    EXPECT_FALSE(help.run);
    EXPECT_NE(help.answer.find("--captcha-command"), std::string::npos) << help.answer;

    const ParsedCommandLine version = Parse({"--version", "http://a.example/file/1"})();
    EXPECT_FALSE(version.run);
    EXPECT_TRUE(version.answer.starts_with("quellbrook-cli ")) << version.answer;
}

}  // namespace
}  // namespace quellbrook::cli
