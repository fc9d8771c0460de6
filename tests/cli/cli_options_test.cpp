// The command line's options turned into a run, in-process: every usage mistake, and what a good
// command line asks for.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>

#include "cli/aria2_secret_file.h"
#include "cli/cli_failure.h"
#include "cli/command_line.h"
#include "cli/config_file.h"
#include "cli/download_steps.h"
#include "cli_process.h"

namespace quellbrook::cli {
namespace {

using testing_support::TemporaryDirectory;

// A well-formed share address; these parses send nothing.
constexpr const char* kShare = "http://share.example/file/1";

// Wraps one in-process call to ParseCommandLine, with what it sees of the outside: the arguments,
// whether a terminal is attached, the text on standard input and the environment variables.
struct Parse {
    // Every field except the arguments has a default, so most tests write Parse({...}) with no
    // terminal, empty standard input and no environment.
    explicit Parse(std::vector<std::string> arguments_, bool terminal_ = false, std::string standardInput_ = {},
                   std::map<std::string, std::string> environment_ = {})
        : arguments(std::move(arguments_)),
          terminal(terminal_),
          standardInput(std::move(standardInput_)),
          environment(std::move(environment_))
    {
    }

    // The arguments that follow the program name, in order; nothing is split or trimmed before
    // parsing.
    std::vector<std::string> arguments;
    // Whether the run counts as interactive; the NoTerminalNoCode and
    // ATerminalIsEnoughToAskTheCodes cases depend on it.
    bool terminal = false;
    std::string standardInput;
    // The only variables the parse can see. With an empty map the default config path has no base,
    // as the last case of TheDefaultPathFollowsXdgThenHome shows, so no config file is looked for
    // unless XDG_CONFIG_HOME is set here or --config is given.
    std::map<std::string, std::string> environment;

    // Builds a fresh argv and input stream on each call, so one Parse can be run more than once
    // with the same result.
    ParsedCommandLine operator()() const
    {
        // The program's own name goes first, as in a real argv, so ParseCommandLine's count
        // includes it. The pointers pushed after it point into this object's strings and stay
        // valid while the call runs.
        std::vector<const char*> argv = {"quellbrook-cli"};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        // The stream is local: standard input (read by "-i -") holds the whole text and is only
        // good for the length of this call.
        std::istringstream input(standardInput);
        ParseContext context;
        context.terminal = terminal;
        context.standardInput = &input;
        // The lookup reads the environment map through this, so the Parse must outlive the parse
        // it starts; a name not in the map is reported as unset, not as empty.
        context.variable = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            if (found == environment.end())
                return std::nullopt;
            return found->second;
        };
        // Any CliFailure from the parse passes out to the caller; UsageMessage is the one that
        // catches it.
        return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), context);
    }
};

// The usage message a command line gets, or "" when it parses.
std::string UsageMessage(const Parse& parse)
{
    // A parse that succeeds falls through to the empty return, which then fails every substring
    // check of a refusal case.
    try {
        parse();
    } catch (const CliFailure& failure) {
        // A refusal must be of the Usage kind; the check does not stop the test, so the message is
        // still returned and checked.
        EXPECT_EQ(failure.kind(), CliErrorKind::Usage);
        return failure.what();
    }
    return {};
}

// One command line that must be refused, and a piece of the message that must say why.
struct UsageCase {
    // Used as the gtest case name, so it holds only letters and digits and is unique within its
    // suite.
    const char* name;
    std::vector<std::string> arguments;
    // A substring, not the whole message, so the wording around it may change.
    const char* says;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Parameterised by UsageCase; both the Shares and the Downloads lists below run through its one
// test.
class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Each case parses with no terminal, no standard input and no environment, so a refusal comes only
// from the arguments.
TEST_P(UsageTest, IsRefusedSayingWhy)
{
    const std::string message = UsageMessage(Parse(GetParam().arguments));
    // The whole message is printed on failure, so a case whose wording drifted shows what is said
    // now.
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << "message: " << message;
}

// Number options name their bounds: --jobs takes 1 to 64 and --speed-time 1 to 86400. A value too
// large for an int is out of range rather than not a number, while a trailing character as in 4x
// makes it not a number. An empty --captcha-timeout leaves two spaces in its message. Control
// bytes in an unknown option are shown as \x escapes.
INSTANTIATE_TEST_SUITE_P(
    Shares, UsageTest,
    ::testing::Values(
        UsageCase{"NoAddress", {"--code", "1234"}, "No share address"},
        UsageCase{"OnlyBlanksGiven", {"--code", "1234", " \t"}, "No share address"},
        UsageCase{"OnlyCommentsInList", {"--code", "1234", "-i", "/dev/null"}, "No share address"},
        UsageCase{"UnreadableList", {"--code", "1234", "-i", "/nonexistent/list"}, "Cannot read /nonexistent/list"},
        UsageCase{"FtpServer", {"--server", "ftp://127.0.0.1", "--code", "1234", kShare}, "http or https"},
        UsageCase{"ServerWithPath", {"--server", "http://127.0.0.1/x", "--code", "1234", kShare}, "--server"},
        UsageCase{"CodeForTwoShares", {"--code", "1234", kShare, kShare}, "single share"},
        UsageCase{"CodeAndCommand", {"--code", "1234", "--captcha-command", "cat", kShare}, "cannot be used together"},
        UsageCase{"EmptyCode", {"--code", " ", kShare}, "--code is empty"},
        UsageCase{"EmptyCommand", {"--captcha-command", "", kShare}, "--captcha-command is empty"},
        UsageCase{"NoTerminalNoCode", {kShare}, "No terminal"},
        UsageCase{"ZeroTries", {"--tries", "0", "--code", "1", kShare}, "--tries"},
        UsageCase{
            "TooManyJobs", {"--jobs", "1000", "--code", "1", kShare}, "--jobs 1000 is out of range: give 1 to 64"},
        UsageCase{"JobsNotANumber", {"--jobs", "many", "--code", "1", kShare}, "--jobs many is not a number"},
        UsageCase{
            "JobsPastAnInt", {"--jobs", "99999999999", "--code", "1", kShare}, "--jobs 99999999999 is out of range"},
        UsageCase{"JobsWithATail", {"--jobs", "4x", "--code", "1", kShare}, "--jobs 4x is not a number"},
        UsageCase{"TimeoutNotANumber",
                  {"--captcha-timeout", "", "--code", "1", kShare},
                  "--captcha-timeout  is not a number"},
        UsageCase{"NegativeSpeedLimit",
                  {"--speed-limit", "-1", "--code", "1", kShare},
                  "--speed-limit -1 is out of range: give 0 to"},
        UsageCase{
            "SpeedLimitNotANumber", {"--speed-limit", "1k", "--code", "1", kShare}, "--speed-limit 1k is not a number"},
        UsageCase{"ZeroSpeedTime",
                  {"--speed-time", "0", "--code", "1", kShare},
                  "--speed-time 0 is out of range: give 1 to 86400"},
        UsageCase{"UnknownOption", {"--frobnicate", kShare}, "frobnicate"},
        UsageCase{"UnknownOptionShownVisibly", {"--\x1b]0;x\x07", kShare}, "\\x1b]0;x\\x07"}),
    [](const auto& info) { return std::string(info.param.name); });

// The download options' own mistakes, each found before anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Downloads, UsageTest,
    ::testing::Values(
        UsageCase{"Aria2AndDownload", {"--code", "1", "--aria2", "--download", kShare}, "choose one"},
        UsageCase{"DownloadTakesNoValue", {"--code", "1", "--download=/tmp", kShare}, "--download"},
        UsageCase{"SecretFileWithoutAria2",
                  {"--code", "1", "--aria2-secret-file", "/dev/null", kShare},
                  "--aria2-secret-file goes with --aria2"},
        UsageCase{"RpcWithoutAria2",
                  {"--code", "1", "--aria2-rpc", "http://127.0.0.1:6800/jsonrpc", kShare},
                  "--aria2-rpc goes with --aria2"},
        UsageCase{"DirAlone", {"--code", "1", "-d", "/tmp", kShare}, "--dir goes with --download or --aria2"},
        UsageCase{"MissingDirectory",
                  {"--code", "1", "--download", "-d", "/nonexistent/dir", kShare},
                  "The download directory /nonexistent/dir does not exist"},
        UsageCase{"DirectoryIsAFile",
                  {"--code", "1", "--download", "--dir", "/dev/null", kShare},
                  "/dev/null is not a directory"},
        UsageCase{"RpcNotHttp",
                  {"--code", "1", "--aria2", "--aria2-rpc", "ws://127.0.0.1:6800/jsonrpc", kShare},
                  "--aria2-rpc ws://"},
        UsageCase{"RpcWithoutItsPath",
                  {"--code", "1", "--aria2", "--aria2-rpc", "http://127.0.0.1:6800", kShare},
                  "not /jsonrpc"},
        UsageCase{
            "RpcWithoutHost", {"--code", "1", "--aria2", "--aria2-rpc", "http:///jsonrpc", kShare}, "--aria2-rpc"},
        UsageCase{"UnreadableSecretFile",
                  {"--code", "1", "--aria2-secret-file", "/nonexistent/secret", kShare, "--aria2"},
                  "cannot read the aria2 secret file /nonexistent/secret"},
        UsageCase{"NoConnections", {"--code", "1", "--download", "--connections", "0", kShare}, "--connections"},
        UsageCase{"TooManyConnections", {"--code", "1", "--aria2", "--connections", "17", kShare}, "--connections"},
        UsageCase{"NegativeRetries", {"--code", "1", "--download", "--retries", "-1", kShare}, "--retries"},
        UsageCase{"RetriesWithoutDownload",
                  {"--code", "1", "--aria2", "--retries", "2", kShare},
                  "--retries goes with --download"},
        UsageCase{"ConnectionsAlone",
                  {"--code", "1", "--connections", "2", kShare},
                  "--connections goes with --download or --aria2"},
        UsageCase{"RateNotASpeed",
                  {"--code", "1", "--download", "--limit-rate", "2MB", kShare},
                  "--limit-rate 2MB is no speed"},
        UsageCase{"UserAgentWithALineEnd",
                  {"--code", "1", "--download", "--user-agent", "a\r\nX-Injected: 1", kShare},
                  "--user-agent takes printable ASCII"}),
    [](const auto& info) { return std::string(info.param.name); });

// A config file with these lines, where the tool looks for it, and the parse of these arguments.
struct ConfigRun {
    // Declared before file so it is built first; file's initialiser reads home.path().
    TemporaryDirectory home;
    // The path that the tool finds from XDG_CONFIG_HOME, and the prefix every config refusal
    // starts its location with.
    std::string file;

    // Writes the file under home/quellbrook, the place DefaultConfigPath gives for this
    // XDG_CONFIG_HOME.
    explicit ConfigRun(const std::string& lines) : file(home.path() + "/quellbrook/quellbrook-cli.conf")
    {
        std::filesystem::create_directories(home.path() + "/quellbrook");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the mode is set and before any parse.
        std::ofstream(file) << lines;
        // Whatever the umask, a file only its owner may write, as the tool wants it.
        ::chmod(file.c_str(), 0600);
    }
    // Sets XDG_CONFIG_HOME and nothing else, so the parse finds this file and has no terminal and
    // no standard input.
    Parse With(std::vector<std::string> arguments) const
    {
        return Parse(std::move(arguments), false, {}, {{"XDG_CONFIG_HOME", home.path()}});
    }
};

// A config file that must be refused, with where and why it is refused.
struct ConfigCase {
    const char* name;
    const char* lines;
    // Checked right after the file path and a colon, so it begins with the 1-based line number;
    // blank and comment lines are counted.
    const char* says;  // after "FILE:"
    // Enough to parse when the file is good: a code and one share. Cases for download keys add
    // --download or --aria2 so the key is not simply ignored.
    std::vector<std::string> arguments = {"--code", "1", kShare};
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Takes a ConfigCase and runs it through ConfigRun; the Keys and Values suites share its one test.
class ConfigUsageTest : public ::testing::TestWithParam<ConfigCase> {};

// The refusal must name the file and the line, as in config.file + ":3: unknown key ...".
TEST_P(ConfigUsageTest, IsRefusedNamingTheFileAndTheLine)
{
    const ConfigRun config(GetParam().lines);
    const std::string message = UsageMessage(config.With(GetParam().arguments));
    // Adding the path to the search ties the line number to the right file rather than to any
    // colon in the message.
    EXPECT_NE(message.find(config.file + ":" + GetParam().says), std::string::npos) << "message: " << message;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigUsageTest,
    ::testing::Values(ConfigCase{"UnknownKey", "jobs = 2\n# a comment\nfrobnicate = 1\n",
                                 "3: unknown key \"frobnicate\""},
                      ConfigCase{"TheSecretItself", "aria2-secret = hunter2\n", "1: the RPC secret never goes"},
                      ConfigCase{"AnOptionTypedOnly", "\ncode = 1234\n", "2: unknown key \"code\""},
                      ConfigCase{"AShortName", "d = /tmp\n", "1: unknown key \"d\""},
                      ConfigCase{"ASection", "[aria2]\nrpc = x\n", "1: sections are not used"},
                      ConfigCase{"ControlsShownVisibly", "a\x1b[2Jb = 1\n", "1: unknown key \"a\\x1b[2Jb\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A value the file gives is checked as a typed one is, and its refusal names the line too.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigUsageTest,
    ::testing::Values(
        ConfigCase{"JobsNotANumber", "# mine\njobs = many\n", "2: --jobs many is not a number"},
        ConfigCase{"TriesOutOfRange", "tries = 0\n", "1: --tries 0 is out of range"},
        ConfigCase{"SpeedTimeOutOfRange", "speed-time = 100000\n", "1: --speed-time 100000 is out of range"},
        ConfigCase{"ConnectionsOutOfRange",
                   "connections = 32\n",
                   "1: --connections 32 is out of range",
                   {"--download", "--code", "1", kShare}},
        ConfigCase{"RetriesNotANumber",
                   "\nretries = often\n",
                   "2: --retries often is not a number",
                   {"--download", "--code", "1", kShare}},
        ConfigCase{"RateNotASpeed",
                   "limit-rate = fast\n",
                   "1: --limit-rate fast is no speed",
                   {"--download", "--code", "1", kShare}},
        ConfigCase{"JsonNotABoolean", "jobs = 2\njson = maybe\n", "2: "},
        ConfigCase{"JsonACount", "json = 2\n", "1: json is a switch"},
        ConfigCase{"ServerNotHttp", "\n\nserver = ftp://127.0.0.1\n", "3: --server ftp://"},
        ConfigCase{"EmptyCommand", "captcha-command = \" \"\n", "1: --captcha-command is empty", {kShare}},
        ConfigCase{"RpcNotHttp",
                   "aria2-rpc = ws://127.0.0.1:6800/jsonrpc\n",
                   "1: --aria2-rpc ws://",
                   {"--aria2", "--code", "1", kShare}},
        ConfigCase{"UnreadableSecretFile",
                   "aria2-secret-file = /nonexistent/secret\n",
                   "1: cannot read the aria2 secret file",
                   {"--aria2", "--code", "1", kShare}},
        ConfigCase{"MissingDirectory",
                   "dir = /nonexistent/dir\n",
                   "1: The download directory /nonexistent/dir",
                   {"--download", "--code", "1", kShare}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every key here stands where the command line says nothing, except tries, which the typed --tries
// 5 overrides.
TEST(ConfigTest, TheFileSetsWhatTheCommandLineLeaves)
{
    // The server value is quoted and comes back without its quotes, while the captcha command's
    // inner space is kept.
    const ConfigRun config(
        "json = true\njobs = 9\ntries = 2\nserver = \"http://mirror.example:8080\"\n"
        "captcha-command = my-ocr --digits\naria2-rpc = http://127.0.0.1:16800/jsonrpc\n"
        "dir = /tmp\n");
    // --aria2 is typed, and with it the file's aria2-rpc and dir take effect.
    const ParsedCommandLine parsed = config.With({"--tries", "5", "--aria2", kShare})();
    ASSERT_TRUE(parsed.run);
    const RunSettings& settings = parsed.run->settings;
    EXPECT_TRUE(settings.json);
    EXPECT_EQ(settings.jobs, 9);
    EXPECT_EQ(settings.tries, 5);
    EXPECT_EQ(settings.server, "http://mirror.example:8080");
    EXPECT_EQ(settings.captchaCommand, "my-ocr --digits");
    EXPECT_EQ(parsed.run->after, AfterExtraction::Aria2);
    EXPECT_EQ(parsed.run->aria2.rpcAddress, "http://127.0.0.1:16800/jsonrpc");
    EXPECT_EQ(parsed.run->directory, "/tmp");
}

// A typed --json or --no-json overrides the file's json = true, and between the two the one given
// last wins.
TEST(ConfigTest, NoJsonTurnsTheFilesJsonOff)
{
    const ConfigRun config("json = true\n");
    struct Case {
        std::vector<std::string> arguments;
        bool json;
    };
    // In the third case the flags come after the share address and --no-json, coming last, turns
    // json off; the fourth is the same pair the other way round.
    const Case cases[] = {
        {{"--code", "1", kShare}, true},
        {{"--no-json", "--code", "1", kShare}, false},
        {{"--code", "1", kShare, "--json", "--no-json"}, false},
        {{"--no-json", "--json", "--code", "1", kShare}, true},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = config.With(c.arguments)();
        ASSERT_TRUE(parsed.run);
        EXPECT_EQ(parsed.run->settings.json, c.json) << testing::PrintToString(c.arguments);
    }
    // The file itself says json = false; the negation is the command line's.
    const ConfigRun negated("no-json = true\n");
    EXPECT_NE(UsageMessage(negated.With({"--code", "1", kShare})).find("1: unknown key \"no-json\""),
              std::string::npos);
}

// A typed --code makes the file's captcha-command drop out, so settings.captchaCommand is left
// unset rather than being refused together with the code.
TEST(ConfigTest, ATypedCodeWinsOverTheFilesCommandAndUnusedDownloadKeysAreNoMistake)
{
    // The directory does not exist and the secret file cannot be read, but with no --download or
    // --aria2 neither key is checked.
    const ConfigRun config("captcha-command = my-ocr\ndir = /nonexistent/dir\naria2-secret-file = /nonexistent/s\n");
    const ParsedCommandLine parsed = config.With({"--code", "1234", kShare})();
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.run->settings.code, "1234");
    EXPECT_FALSE(parsed.run->settings.captchaCommand);
    // With no step chosen, the run ends once the address is extracted.
    EXPECT_EQ(parsed.run->after, AfterExtraction::None);
}

// Writes text to path, with the mode given whatever the umask.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    // Closed at the end of the statement, so the chmod below applies to a file already written.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// The first argument is the secret file's path and the second the environment's value. The file
// wins when given, and an empty environment value counts as no secret.
TEST(Aria2SecretTest, ComesFromTheFileElseTheEnvironmentAndAFailureNeverShowsIt)
{
    const TemporaryDirectory scratch;
    EXPECT_EQ(ReadAria2Secret(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(ReadAria2Secret(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(ReadAria2Secret(std::nullopt, "from-environment"), "from-environment");

    WriteFile(scratch.path() + "/secret", "from-file\r\nsecond line\n");
    // Only the first line is the secret, with its carriage return removed; the second line is
    // ignored.
    EXPECT_EQ(ReadAria2Secret(scratch.path() + "/secret", "from-environment"), "from-file");

    // Returns the Usage message of a refusal, or "(read)" when the file was accepted, so any finds
    // below fail visibly.
    const auto refusal = [](const std::string& path) -> std::string {
        try {
            ReadAria2Secret(path, std::nullopt);
        } catch (const CliFailure& failure) {
            EXPECT_EQ(failure.kind(), CliErrorKind::Usage);
            return failure.what();
        }
        return "(read)";
    };
    // 5000 bytes is over the 4096 limit. The message must not echo any of the file, so even "sss"
    // is absent.
    WriteFile(scratch.path() + "/long", std::string(5000, 's'));
    const std::string tooLong = refusal(scratch.path() + "/long");
    EXPECT_NE(tooLong.find("longer than 4096 bytes"), std::string::npos) << tooLong;
    EXPECT_EQ(tooLong.find("sss"), std::string::npos) << tooLong;

    // An empty first line is refused even though a later line has text, and that later text is not
    // shown either.
    WriteFile(scratch.path() + "/empty", "\nsecret on line two\n");
    const std::string empty = refusal(scratch.path() + "/empty");
    EXPECT_NE(empty.find("first line is empty"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("secret on line two"), std::string::npos) << empty;

    EXPECT_NE(refusal(scratch.path() + "/missing").find("does not exist"), std::string::npos);
}

// A file that steers the run, planted where someone else could have written it, or something
// that is not a file at all: the config file and aria2's secret file are refused alike, naming the
// file and what is wrong, and a FIFO that nobody writes does not hold the run.
struct UntrustedCase {
    // The gtest case name.
    const char* name;
    // A piece of the reason, looked for after the refusal's prefix.
    const char* says;
    // Makes the file at path (its directory is dir, which only this user may write so far).
    std::function<void(const std::string& dir, const std::string& path)> plant;
};

void PrintTo(const UntrustedCase& c, std::ostream* os) { *os << c.name; }

// Each case runs three parses that must all refuse the same planted file: the config file found by
// default, the config file named with --config, and the secret file named with
// --aria2-secret-file.
class UntrustedFileTest : public ::testing::TestWithParam<UntrustedCase> {};

// The home directory is made new for each case and its quellbrook directory is set to 0700 first,
// so the only thing wrong is what plant changes.
TEST_P(UntrustedFileTest, IsRefusedAsTheConfigFileAndAsTheSecretFile)
{
    const TemporaryDirectory home;
    const std::string dir = home.path() + "/quellbrook";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    const std::string path = dir + "/quellbrook-cli.conf";
    GetParam().plant(dir, path);

    // The config refusal starts with this exact text, followed by the reason.
    const std::string refused = "The config file " + path + " is not read: ";
    // The first run finds the file through XDG_CONFIG_HOME; the other two name it outright and use
    // no environment.
    const std::vector<std::pair<std::string, Parse>> runs = {
        {refused, Parse({"--code", "1", kShare}, false, {}, {{"XDG_CONFIG_HOME", home.path()}})},
        {refused, Parse({"--config", path, "--code", "1", kShare})},
        {"cannot read the aria2 secret file " + path + ": ",
         Parse({"--aria2", "--aria2-secret-file", path, "--code", "1", kShare})},
    };
    for (const auto& [prefix, parse] : runs) {
        const std::string message = UsageMessage(parse);
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        // The search starts after the prefix, so the reason cannot be matched inside the path
        // itself.
        EXPECT_NE(message.find(GetParam().says, prefix.size()), std::string::npos) << message;
    }
}

// The file's mode is checked for group and other write bits. A directory that everyone may write
// is refused even with the sticky bit set (01777). Links are followed: a link to a device is not a
// regular file, and a link whose target sits in a directory everyone may write is refused for the
// target's directory. The FIFO case finishing at all shows that opening it does not block.
INSTANTIATE_TEST_SUITE_P(
    Files, UntrustedFileTest,
    ::testing::Values(
        UntrustedCase{"GroupMayWrite", "it may be written by its group or by others",
                      [](const std::string&, const std::string& path) { WriteFile(path, "jobs = 2\n", 0620); }},
        UntrustedCase{"OthersMayWrite", "it may be written by its group or by others",
                      [](const std::string&, const std::string& path) { WriteFile(path, "jobs = 2\n", 0602); }},
        UntrustedCase{"InADirectoryEveryoneMayWrite", "may be written by everyone",
                      [](const std::string& dir, const std::string& path) {
                          // Written at 0600, so only the directory's mode is wrong.
                          WriteFile(path, "jobs = 2\n");
                          ::chmod(dir.c_str(), 01777);
                      }},
        UntrustedCase{"AFifo", "it is not a regular file",
                      [](const std::string&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        UntrustedCase{"ADirectory", "it is not a regular file",
                      [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); }},
        UntrustedCase{
            "ALinkToADevice", "it is not a regular file",
            [](const std::string&, const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        UntrustedCase{"ALinkIntoADirectoryEveryoneMayWrite", "may be written by everyone",
                      [](const std::string& dir, const std::string& path) {
                          // A subdirectory of the private dir; only it, set to 0777 below, may be
                          // written by everyone.
                          const std::string open = dir + "/open";
                          std::filesystem::create_directory(open);
                          ::chmod(open.c_str(), 0777);
                          WriteFile(open + "/real.conf", "jobs = 2\n");
                          // The link itself lives in the private directory, so the refusal must
                          // come from where its target is.
                          std::filesystem::create_symlink(open + "/real.conf", path);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs root because only root may give a file to another user; without it the test is skipped,
// not failed.
TEST(UntrustedFileTest, AFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const TemporaryDirectory home;
    const std::string dir = home.path() + "/quellbrook";
    std::filesystem::create_directory(dir);
    const std::string path = dir + "/quellbrook-cli.conf";
    WriteFile(path, "jobs = 2\n");
    // Gives the file to another user id; the refusal names its owner.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_NE(UsageMessage(Parse({"--config", path, "--code", "1", kShare})).find("it belongs to another user"),
              std::string::npos);
    // The file is given back to the running user, root, so that only the directory's owner is
    // wrong in the next check.
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    // The directory's owner is checked too, not just the file's.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_NE(UsageMessage(Parse({"--config", path, "--code", "1", kShare})).find("belongs to another user"),
              std::string::npos);
    // Restores the directory to the running user as well.
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
}

// Read access for others (0755 directory, 0644 file) is allowed; only write access by others makes
// a file refused.
TEST(UntrustedFileTest, AFileOnlyItsOwnerMayWriteIsRead)
{
    const TemporaryDirectory home;
    const std::string dir = home.path() + "/quellbrook";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    WriteFile(dir + "/quellbrook-cli.conf", "jobs = 2\n", 0644);
    // The file is found through XDG_CONFIG_HOME and its jobs = 2 replaces the default.
    const ParsedCommandLine parsed = Parse({"--code", "1", kShare}, false, {}, {{"XDG_CONFIG_HOME", home.path()}})();
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.run->settings.jobs, 2);
    // A link to it, as dotfile managers make, is followed.
    std::filesystem::create_symlink(dir + "/quellbrook-cli.conf", dir + "/link.conf");
    // The link is in the same private directory as its target, so both checks of the link case
    // pass; .run is used without a check here, so a refusal throws out of the test instead.
    EXPECT_EQ(Parse({"--config", dir + "/link.conf", "--code", "1", kShare})().run->settings.jobs, 2);
    // The null device is the usual way to say "no config file".
    EXPECT_EQ(Parse({"--config", "/dev/null", "--code", "1", kShare})().run->settings.jobs, 4);
}

// Unlike the default path, a file named with --config that is missing is refused, and the message
// names the path given.
TEST(ConfigTest, ANamedConfigFileMustExist)
{
    const std::string message = UsageMessage(Parse({"--config", "/nonexistent/my.conf", "--code", "1", kShare}));
    EXPECT_NE(message.find("/nonexistent/my.conf"), std::string::npos) << message;
}

// An absolute XDG_CONFIG_HOME is used as it is. A relative one is ignored in favour of
// HOME/.config, and with neither variable set there is no default path.
TEST(ConfigTest, TheDefaultPathFollowsXdgThenHome)
{
    EXPECT_EQ(DefaultConfigPath([](std::string_view name) -> std::optional<std::string> {
                  return name == "XDG_CONFIG_HOME" ? "/x/config" : "/home/me";
              }),
              "/x/config/quellbrook/quellbrook-cli.conf");
    EXPECT_EQ(DefaultConfigPath([](std::string_view name) -> std::optional<std::string> {
                  return name == "XDG_CONFIG_HOME" ? "relative" : "/home/me";
              }),
              "/home/me/.config/quellbrook/quellbrook-cli.conf");
    EXPECT_EQ(DefaultConfigPath([](std::string_view) { return std::optional<std::string>(); }), std::nullopt);
}

// Addresses come from the arguments and from the list read on standard input through "-i -". They
// are trimmed of blanks and a carriage return, comment and blank lines are skipped, and the typed
// address comes first.
TEST(OptionsTest, AGoodCommandLineBecomesItsRun)
{
    const ParsedCommandLine parsed =
        Parse({"--jobs", "7", "--tries", "5", "--captcha-timeout", "9", "--json", "--captcha-command", "ocr",
               "--captcha-file", "/tmp/p.png", " http://a.example/file/1 ", "-i", "-"},
              false, "# a comment\n\nhttp://b.example/file/2\r\n  http://c.example/file/3\n", {{"NO_COLOR", "1"}})();
    // NO_COLOR is set, so the picture is drawn without colour even though nothing else about
    // colour is given.
    ASSERT_TRUE(parsed.run);
    const RunRequest& run = *parsed.run;
    EXPECT_EQ(run.addresses, (std::vector<std::string>{"http://a.example/file/1", "http://b.example/file/2",
                                                       "http://c.example/file/3"}));
    EXPECT_EQ(run.settings.jobs, 7);
    EXPECT_EQ(run.settings.tries, 5);
    EXPECT_EQ(run.settings.captchaTimeout, std::chrono::seconds(9));
    EXPECT_TRUE(run.settings.json);
    EXPECT_EQ(run.settings.captchaCommand, "ocr");
    EXPECT_EQ(run.settings.captchaFile, "/tmp/p.png");
    // A captcha command is given and no code, so no code is stored and the run needs no terminal.
    EXPECT_FALSE(run.settings.code);
    EXPECT_FALSE(run.settings.picture.colour);
    EXPECT_EQ(run.after, AfterExtraction::None);
    // Without --speed-limit or --speed-time the limits keep their defaults.
    EXPECT_EQ(run.settings.limits.lowSpeedBytes, kLowSpeedBytes);
    EXPECT_EQ(run.settings.limits.lowSpeedTime, kLowSpeedTime);
}

// A floor of 0 bytes is inside the range, and the option=value form works for --speed-time as it
// does for the spaced form.
TEST(OptionsTest, TheSpeedFloorIsTheRequestsToo)
{
    const ParsedCommandLine parsed =
        Parse({"--speed-limit", "0", "--speed-time=5", "--code", "1", "http://a.example/file/1"})();
    ASSERT_TRUE(parsed.run);
    EXPECT_EQ(parsed.run->settings.limits.lowSpeedBytes, 0u);
    EXPECT_EQ(parsed.run->settings.limits.lowSpeedTime, std::chrono::seconds(5));
}

TEST(OptionsTest, ATerminalIsEnoughToAskTheCodes)
{
    // No code and no command: the terminal alone is what lets the run ask for each code.
    const ParsedCommandLine parsed = Parse({"http://a.example/file/1"}, true)();
    ASSERT_TRUE(parsed.run);
    // The defaults, seen because no option and no config file are given: 3 tries, 4 jobs, 60
    // seconds to answer a captcha, plain output and colour on.
    EXPECT_EQ(parsed.run->settings.tries, 3);
    EXPECT_EQ(parsed.run->settings.jobs, 4);
    EXPECT_EQ(parsed.run->settings.captchaTimeout, std::chrono::seconds(60));
    EXPECT_FALSE(parsed.run->settings.json);
    EXPECT_TRUE(parsed.run->settings.picture.colour);
}

// --download takes no value and goes before or after the address. Without -d it downloads into "."
// while --aria2 leaves the directory unset, and each choice gives one step.
TEST(OptionsTest, TheDownloadOptionsBecomeTheirStep)
{
    const TemporaryDirectory directory;
    struct Case {
        std::vector<std::string> arguments;
        AfterExtraction after;
        std::optional<std::string> directory;
    };
    const Case cases[] = {
        {{"--code", "1", kShare, "--download"}, AfterExtraction::Download, "."},
        {{"--code", "1", "--download", "-d", directory.path(), kShare}, AfterExtraction::Download, directory.path()},
        {{"--code", "1", "--aria2", "-d", "/on/the/nas", kShare}, AfterExtraction::Aria2, "/on/the/nas"},
        {{"--code", "1", "--aria2", kShare}, AfterExtraction::Aria2, std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = Parse(c.arguments)();
        ASSERT_TRUE(parsed.run) << testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.run->after, c.after) << testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.run->directory, c.directory) << testing::PrintToString(c.arguments);
        // DownloadSteps builds the step list from the run, and each of these cases yields one
        // step.
        EXPECT_EQ(DownloadSteps(*parsed.run).size(), 1u) << testing::PrintToString(c.arguments);
    }
    const ParsedCommandLine parsed = Parse({"--code", "1", "--download", kShare})();
    // --download is a switch, so the share address after it stays an address rather than being
    // taken as its value.
    EXPECT_EQ(parsed.run->addresses, std::vector<std::string>{kShare}) << "a flag takes no share";
    EXPECT_FALSE(parsed.run->settings.server) << "the share page's own server";
}

TEST(OptionsTest, HelpAndVersionAreAnswersNotRuns)
{
    // Help is an answer printed instead of a run; it names the default config path worked out from
    // the same XDG_CONFIG_HOME.
    const ParsedCommandLine help = Parse({"--help"}, false, {}, {{"XDG_CONFIG_HOME", "/x/config"}})();
    EXPECT_FALSE(help.run);
    EXPECT_NE(help.answer.find("--captcha-command"), std::string::npos) << help.answer;
    EXPECT_NE(help.answer.find("Exit status: 0"), std::string::npos) << help.answer;
    EXPECT_NE(help.answer.find("QUELLBROOK_ARIA2_SECRET"), std::string::npos) << help.answer;
    EXPECT_NE(help.answer.find("/x/config/quellbrook/quellbrook-cli.conf"), std::string::npos) << help.answer;
    EXPECT_TRUE(help.answer.ends_with("See quellbrook-cli(1).\n")) << help.answer;

    // A share address after --version does not turn the command into a run.
    const ParsedCommandLine version = Parse({"--version", "http://a.example/file/1"})();
    EXPECT_FALSE(version.run);
    EXPECT_TRUE(version.answer.starts_with("quellbrook-cli ")) << version.answer;
}

}  // namespace
}  // namespace quellbrook::cli
