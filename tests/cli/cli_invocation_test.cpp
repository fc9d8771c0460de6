// How quellbrook-cli is invoked, through its real executable against the stand-in file host: the
// README's forms, the server that follows the share, the config file, checks made before any
// request, the shell completion and the version the manual page carries.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/download_fixture.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::FakeFileHost;
using standin::Reply;
using standin::SampleShare;
using standin::StandInHost;

constexpr const char* kCode = "4821";

std::size_t CountRequests(const StandInHost& host, std::string_view path)
{
    std::size_t count = 0;
    for (const auto& request : host.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

class CliInvocationTest : public StandInCliTest {
protected:
    CliInvocationTest() : work_(tmp_.path() + "-work")
    {
        fs::create_directory(work_);
        fake_.fixCode(kCode);
    }
    ~CliInvocationTest() override { fs::remove_all(work_); }

    // A share whose plain address the stand-in host serves with these bytes.
    SampleShare AddShare(const std::string& id, const std::string& name, const std::string& bytes)
    {
        SampleShare share;
        share.fileId = id;
        share.fileName = name;
        share.hashKey = "hk" + id;
        share.plainAddress = host_.url("/dl/" + id + "/file.bin");
        host_.on("/dl/" + id + "/file.bin", standin::ServeFile(bytes));
        fake_.addShare(share);
        return share;
    }

    // The config file where the tool looks for it by default, under this test's XDG_CONFIG_HOME.
    fs::path WriteDefaultConfig(const std::string& text) const
    {
        fs::path file = work_ / "config" / "quellbrook" / "quellbrook-cli.conf";
        fs::create_directories(file.parent_path());
        WriteWhole(file, text);
        return file;
    }
    std::map<std::string, std::string> ConfigEnvironment() const
    {
        std::map<std::string, std::string> environment = Environment();
        environment["XDG_CONFIG_HOME"] = (work_ / "config").string();
        return environment;
    }

    fs::path work_;
};

// The forms the README gives for the downloads; each share address stays a share address.
TEST_F(CliInvocationTest, TheReadmesDownloadFormsWorkAsWritten)
{
    const std::string bytes = FileBytes(50'000);
    const SampleShare share = AddShare("301", "movie.mkv", bytes);
    const fs::path chosen = work_ / "chosen";
    fs::create_directory(chosen);
    WriteWhole(work_ / "shares.txt", Url(share) + "\n");

    // quellbrook-cli --download SHARE...: into the current directory.
    CliResult result = RunCli({"--code", kCode, "--download", Url(share)}, Environment(), {}, work_.string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ReadWhole(work_ / "movie.mkv") == bytes);

    // quellbrook-cli --download -d DIR -i shares.txt
    result = RunCli({"--code", kCode, "--download", "-d", chosen.string(), "-i", "shares.txt"}, Environment(), {},
                    work_.string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ReadWhole(chosen / "movie.mkv") == bytes);

    // quellbrook-cli --aria2 --aria2-rpc URL -d DIR SHARE...: nothing listens there, so the share
    // fails at the hand-off, after its page, picture and code went out.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/jsonrpc";
    host_.clearRequests();
    result = RunCli({"--code", kCode, "--aria2", "--aria2-rpc", nobody, "-d", "/srv/films", Url(share)}, Environment());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot reach aria2 at " + nobody), std::string::npos) << result.err;
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 1u);
}

TEST_F(CliInvocationTest, ThePictureAndTheCodeGoToTheServerTheSharePageCameFrom)
{
    const SampleShare share = AddShare("401", "a.bin", "abc");
    StandInHost entrance;
    entrance.onAny([&](const auto&) { return Reply::Redirect(302, Url(share)); });

    const CliResult result = RunCli({"--json", "--code", kCode, entrance.url("/file/401")}, Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["plain"], share.plainAddress);
    EXPECT_EQ(entrance.requests().size(), 1u);
    EXPECT_EQ(CountRequests(host_, "/randcodeV2.php"), 1u);
    EXPECT_EQ(CountRequests(host_, "/guest_loginV2.php"), 1u);
}

TEST_F(CliInvocationTest, ServerOverridesTheSharePagesOwn)
{
    const SampleShare share = AddShare("402", "b.bin", "abc");
    StandInHost other;
    FakeFileHost otherFake(other);
    otherFake.addShare(share);
    otherFake.fixCode(kCode);

    const CliResult result = RunCli({"--server", other.url(), "--code", kCode, Url(share)}, Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(host_.requests().size(), 1u) << "the share page only";
    EXPECT_EQ(CountRequests(other, "/randcodeV2.php"), 1u);
    EXPECT_EQ(CountRequests(other, "/guest_loginV2.php"), 1u);
}

TEST_F(CliInvocationTest, TheConfigFileSetsWhatTheCommandLineLeaves)
{
    const SampleShare share = AddShare("501", "c.bin", "abc");
    WriteDefaultConfig("# repeated options\njson = true\ntries = 1\ncaptcha-command = /bin/false\n");

    // The typed --captcha-command wins over the file's, which could never give a code.
    const CliResult result = RunCli({"--captcha-command", FAKE_OCR_PATH, Url(share)}, ConfigEnvironment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["fileName"], "c.bin");
}

TEST_F(CliInvocationTest, ConfigNamesAnotherFile)
{
    const SampleShare share = AddShare("502", "d.bin", "abc");
    WriteDefaultConfig("unknown-in-the-default = 1\n");
    WriteWhole(work_ / "other.conf", "json = true\n");

    const CliResult result =
        RunCli({"--config", (work_ / "other.conf").string(), "--code", kCode, Url(share)}, ConfigEnvironment());

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["fileName"], "d.bin");
}

TEST_F(CliInvocationTest, AnUnknownKeyInTheConfigFileIsAUsageErrorBeforeAnyRequest)
{
    const SampleShare share = AddShare("503", "e.bin", "abc");
    const fs::path file = WriteDefaultConfig("json = true\n\nfrobnicate = 1\n");

    const CliResult result = RunCli({"--code", kCode, Url(share)}, ConfigEnvironment());

    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(file.string() + ":3: unknown key \"frobnicate\""), std::string::npos) << result.err;
    EXPECT_TRUE(host_.requests().empty());
}

// --help names the keys the config file takes, from the reader's own list: none left out.
TEST_F(CliInvocationTest, HelpListsEveryKeyTheConfigFileTakes)
{
    WriteDefaultConfig("frobnicate = 1\n");
    const CliResult refused = RunCli({"--code", kCode, "http://share.example/file/1"}, ConfigEnvironment());
    const CliResult help = RunCli({"--help"}, Environment());
    ASSERT_EQ(help.status, 0);

    const std::string taken = "the config file may set ";
    const std::size_t at = refused.err.find(taken);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string keys = refused.err.substr(at + taken.size(), refused.err.find('\n', at) - at - taken.size());
    EXPECT_NE(help.out.find("named as the long options, for " + keys + ". The command line wins"), std::string::npos)
        << keys << "\n"
        << help.out;
    for (const char* key : {"speed-limit", "speed-time", "connections", "captcha-command", "json"})
        EXPECT_NE(keys.find(key), std::string::npos) << key;
}

// Whoever can write the config file chooses the command the tool runs: a file others may have
// written is refused before its command runs or any request goes out, and a FIFO there (or as the
// secret file) is refused at once instead of holding the run.
TEST_F(CliInvocationTest, AConfigFileOthersCouldHaveWrittenIsRefusedBeforeItsCommandRuns)
{
    const SampleShare share = AddShare("504", "g.bin", "abc");
    const fs::path mark = work_ / "ran";
    const fs::path file = WriteDefaultConfig("captcha-command = touch " + mark.string() + "\n");
    fs::permissions(file, fs::perms::group_write, fs::perm_options::add);

    const CliResult result = RunCli({Url(share)}, ConfigEnvironment());

    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("The config file " + file.string() +
                              " is not read: it may be written by its group or by others"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(host_.requests().empty());

    fs::permissions(file, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(file.parent_path(), fs::perms::others_write, fs::perm_options::add);
    const CliResult openDirectory = RunCli({Url(share)}, ConfigEnvironment());
    EXPECT_EQ(openDirectory.status, 2);
    EXPECT_NE(openDirectory.err.find("may be written by everyone"), std::string::npos) << openDirectory.err;
    EXPECT_FALSE(fs::exists(mark));
}

TEST_F(CliInvocationTest, AFifoAsTheConfigFileOrTheSecretFileDoesNotHoldTheRun)
{
    const SampleShare share = AddShare("505", "h.bin", "abc");
    const fs::path fifo = work_ / "config" / "quellbrook" / "quellbrook-cli.conf";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::vector<std::vector<std::string>> runs = {
        {"--code", kCode, Url(share)},
        {"--config", fifo.string(), "--code", kCode, Url(share)},
        {"--config", "/dev/null", "--aria2", "--aria2-secret-file", fifo.string(), "--code", kCode, Url(share)},
    };
    for (const auto& arguments : runs) {
        const CliResult result = RunCli(arguments, ConfigEnvironment());
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(fifo.string()), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(": it is not a regular file\n"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(host_.requests().empty());
}

TEST_F(CliInvocationTest, AMissingDownloadDirectoryIsRefusedBeforeAnyRequest)
{
    const SampleShare share = AddShare("601", "f.bin", "abc");
    const std::string missing = (work_ / "not-made").string();

    const CliResult result = RunCli({"--code", kCode, "--download", "-d", missing, Url(share)}, Environment());

    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("quellbrook-cli: The download directory " + missing + " does not exist"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(host_.requests().empty());
}

// What bash completes for the words of a line, the last one being completed.
// It runs in `directory`, so that file names complete against what lies there.
std::set<std::string> BashCompletes(const std::vector<std::string>& words, const std::string& directory = "/")
{
    std::string command = "cd '" + directory + "' && bash --norc --noprofile -c '. \"$0\"; COMP_WORDS=(";
    for (const std::string& word : words)
        command += "\"" + word + "\" ";
    command += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
               "; _quellbrook_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" + BASH_COMPLETION_PATH + "'";
    std::set<std::string> answers;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return answers;
    std::string output;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            answers.insert(line);
    }
    return answers;
}

// The long options --help lists.
std::set<std::string> HelpOptions()
{
    const CliResult help = RunCli({"--help"}, {});
    EXPECT_EQ(help.status, 0);
    std::set<std::string> options;
    const std::regex option(R"((?:^|[ ,])(--[a-z0-9][a-z0-9-]*))");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line) && line.find("Exit status") == std::string::npos;) {
        if (!line.starts_with("  "))
            continue;
        const std::string head = line.substr(0, line.find("  ", 2));
        for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it)
            options.insert((*it)[1]);
    }
    return options;
}

TEST(CliCompletionTest, BashCompletesAPartialOptionAndTheFilesOfAnOption)
{
    const TemporaryDirectory scratch;
    fs::create_directories(fs::path(scratch.path()) / "completion-dir");
    WriteWhole(fs::path(scratch.path()) / "completion-file", "x");

    EXPECT_EQ(BashCompletes({"quellbrook-cli", "--dow"}), std::set<std::string>{"--download"});
    EXPECT_EQ(BashCompletes({"quellbrook-cli", "--aria2-r"}), std::set<std::string>{"--aria2-rpc"});
    EXPECT_EQ(BashCompletes({"quellbrook-cli", "-d", "completion-"}, scratch.path()),
              std::set<std::string>{"completion-dir"});
    EXPECT_EQ(BashCompletes({"quellbrook-cli", "--config", "=", "completion-"}, scratch.path()),
              (std::set<std::string>{"completion-dir", "completion-file"}));
    EXPECT_TRUE(BashCompletes({"quellbrook-cli", "--", "--dow"}).empty()) << "only share addresses after --";
}

TEST(CliCompletionTest, EveryShellCompletesEveryOptionOfHelp)
{
    const std::set<std::string> options = HelpOptions();
    ASSERT_TRUE(options.contains("--download") && options.contains("--config")) << options.size();

    std::set<std::string> bash = BashCompletes({"quellbrook-cli", "--"});
    std::erase_if(bash, [](const std::string& word) { return !word.starts_with("--"); });
    EXPECT_EQ(bash, options);
    for (const char* script : {ZSH_COMPLETION_PATH, FISH_COMPLETION_PATH}) {
        const std::string text = ReadWhole(script);
        for (const std::string& option : options) {
            // zsh names it whole, fish by its long name after -l.
            const std::string name = option.substr(2);
            const std::regex named("(^|[^a-z0-9-])(--|-l )" + name + "([^a-z0-9-]|$)");
            EXPECT_TRUE(std::regex_search(text, named)) << script << " lacks " << option;
        }
    }
}

TEST(CliVersionTest, TheManualPageCarriesTheVersionTheToolPrints)
{
    const CliResult version = RunCli({"--version"}, {});
    ASSERT_EQ(version.status, 0);
    ASSERT_TRUE(version.out.starts_with("quellbrook-cli ")) << version.out;
    const std::string number = version.out.substr(15, version.out.find('\n') - 15);

    std::ifstream manual(MANUAL_PAGE_PATH);
    std::string header;
    while (std::getline(manual, header) && !header.starts_with(".TH "))
        ;
    EXPECT_NE(header.find("\"Quellbrook " + number + "\""), std::string::npos) << header;
}

}  // namespace
}  // namespace quellbrook::testing_support
