// The offline demo all the way through: the real demo host program on a free loopback port with a
// fixed code, and the real quellbrook-cli fetching its sample file with the built-in download and
// through a real aria2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "standin/served_file.h"
#include "tests/download/aria2_process.h"
#include "tests/download/download_fixture.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCode = "4821";
constexpr const char* kSecret = "demo-secret-5be0c4";
constexpr const char* kFileName = "示例文件.zip";

using SpawnActions =
    InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;

// The demo host program on a port of its own choosing; it is stopped with SIGTERM, as Ctrl+C
// would, when this object goes.
class DemoHost {
public:
    explicit DemoHost(std::vector<std::string> options)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        out_ = UniqueFd(fds[0]);
        const UniqueFd writeEnd(fds[1]);
        SpawnActions actions;
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
        options.insert(options.begin(), QUELLBROOK_DEMO_HOST_PATH);
        options.emplace_back("0");
        std::vector<char*> argv;
        argv.reserve(options.size() + 1);
        for (std::string& option : options)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, QUELLBROOK_DEMO_HOST_PATH, actions.get(), nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the demo host");
        shareUrl_ = AfterPrefix("Sample share page: ");
        const std::string file = AfterPrefix("Sample file: ");
        fileUrl_ = file.substr(0, file.find(' '));
        fileSize_ = std::stoul(file.substr(file.find('(') + 1));
    }
    ~DemoHost() { Stop(); }
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    // The exit status after SIGTERM.
    int Stop()
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    const std::string& shareUrl() const { return shareUrl_; }
    const std::string& fileUrl() const { return fileUrl_; }
    std::size_t fileSize() const { return fileSize_; }
    std::string server() const { return shareUrl_.substr(0, shareUrl_.find('/', std::string("http://").size())); }

    // What it printed since the start, the lines it logs for each file request included.
    std::string Output()
    {
        for (;;) {
            pollfd wait = {out_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 0) <= 0)
                return output_;
            char buffer[4096];
            const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
            if (n <= 0)
                return output_;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    // The rest of the first line that starts with the prefix, waiting for it up to 10 s.
    std::string AfterPrefix(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const std::size_t at = output_.find(prefix);
            const std::size_t end = at == std::string::npos ? at : output_.find('\n', at);
            if (end != std::string::npos)
                return output_.substr(at + prefix.size(), end - at - prefix.size());
            pollfd wait = {out_.get(), POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (std::chrono::steady_clock::now() > deadline || ::poll(&wait, 1, 10'000) <= 0 ||
                (n = ::read(out_.get(), buffer, sizeof buffer)) <= 0)
                throw std::runtime_error("the demo host never printed \"" + prefix + "\": " + output_);
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int status_ = -1;
    UniqueFd out_;
    std::string output_;
    std::string shareUrl_;
    std::string fileUrl_;
    std::size_t fileSize_ = 0;
};

nlohmann::json OnlyJsonLine(const CliResult& result)
{
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    return nlohmann::json::parse(result.out);
}

// The demo's file as it must arrive: the size the host announced, a ZIP archive holding its note.
void ExpectTheSampleFile(const fs::path& path, const DemoHost& host)
{
    const std::string bytes = ReadWhole(path);
    EXPECT_EQ(bytes.size(), host.fileSize());
    EXPECT_TRUE(bytes.starts_with("PK\x03\x04")) << path;
    EXPECT_NE(bytes.find("说明.txt"), std::string::npos);
    EXPECT_NE(bytes.find("这是 Quellbrook 离线演示的示例文件"), std::string::npos);
}

class CliDemoHostTest : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    CliDemoHostTest() : downloads_("quellbrook-demo-downloads") {}

    std::vector<std::string> HostOptions() const
    {
        std::vector<std::string> options = {"--code", kCode};
        options.insert(options.end(), GetParam().begin(), GetParam().end());
        return options;
    }
    std::map<std::string, std::string> Environment() const { return {{"TMPDIR", tmp_.path()}}; }

    TemporaryDirectory tmp_;
    TemporaryDirectory downloads_;
};

// The default local link and one in GBK, which the client turns into the same UTF-8 address.
INSTANTIATE_TEST_SUITE_P(LocalLinks, CliDemoHostTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--gbk-local-link"}));

TEST_P(CliDemoHostTest, TheCommandLineDownloadsTheSampleFileAndResumesAPart)
{
    DemoHost host(HostOptions());
    EXPECT_TRUE(host.fileUrl().starts_with(host.server() + "/dl/")) << host.fileUrl();
    const fs::path whole = fs::path(downloads_.path()) / "whole";
    const fs::path resumed = fs::path(downloads_.path()) / "resumed";
    fs::create_directories(whole);
    fs::create_directories(resumed);

    const CliResult first = RunCli(
        {"--json", "--code", kCode, "--server", host.server(), host.shareUrl(), "--download", "-d", whole.string()},
        Environment());

    ASSERT_EQ(first.status, 0) << first.err << first.out;
    const nlohmann::json line = OnlyJsonLine(first);
    EXPECT_EQ(line["plain"], host.server() + "/dl/" + kFileName);
    EXPECT_EQ(line["file"], (whole / kFileName).string());
    ExpectTheSampleFile(whole / kFileName, host);

    // A run cut short left the first part and its record; the next run asks for the rest.
    const std::string bytes = ReadWhole(whole / kFileName);
    WriteWhole(resumed / (std::string(kFileName) + ".part"), bytes.substr(0, bytes.size() / 3));
    WriteWhole(resumed / (std::string(kFileName) + ".part.info"),
               "quellbrook part 1\naddress " + line["plain"].get<std::string>() + "\nvalidator " +
                   standin::EntityTagOf(bytes) + "\nlength " + std::to_string(bytes.size()) + "\n");
    const CliResult second =
        RunCli({"--code", kCode, "--server", host.server(), host.shareUrl(), "--download", "-d", resumed.string()},
               Environment());

    ASSERT_EQ(second.status, 0) << second.err << second.out;
    EXPECT_NE(second.out.find("下载文件：" + (resumed / kFileName).string()), std::string::npos) << second.out;
    EXPECT_TRUE(ReadWhole(resumed / kFileName) == bytes);
    EXPECT_EQ(Entries(resumed), std::set<std::string>{kFileName});
    const std::string log = host.Output();
    EXPECT_NE(log.find("file request: HTTP/1.1 200 OK\n"), std::string::npos) << log;
    EXPECT_NE(log.find("file request, Range: bytes=" + std::to_string(bytes.size() / 3) +
                       "-: HTTP/1.1 206 Partial Content\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(CliDemoHostTest, TheCommandLineHandsTheSampleFileToARealAria2)
{
    DemoHost host(HostOptions());
    Aria2Process aria2(fs::path(downloads_.path()) / "aria2-own", kSecret);
    const fs::path chosen = fs::path(downloads_.path()) / "chosen";
    fs::create_directories(chosen);
    std::map<std::string, std::string> environment = Environment();
    environment["QUELLBROOK_ARIA2_SECRET"] = kSecret;

    const CliResult result = RunCli({"--json", "--code", kCode, "--server", host.server(), host.shareUrl(), "--aria2",
                                     "--aria2-rpc", aria2.address(), "--dir", chosen.string()},
                                    environment);

    ASSERT_EQ(result.status, 0) << result.err << result.out;
    const nlohmann::json line = OnlyJsonLine(result);
    ASSERT_TRUE(line.contains("gid")) << line.dump();
    download::Aria2Client client(aria2.Settings(kSecret));
    std::string state;
    for (int i = 0; i < 400 && state != "complete" && state != "error"; ++i) {
        state = client.Call("aria2.tellStatus", nlohmann::json::array({line["gid"], {"status"}})).value("status", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state, "complete");
    ExpectTheSampleFile(chosen / kFileName, host);
}

}  // namespace
}  // namespace quellbrook::testing_support
