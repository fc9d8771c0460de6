// --proxy and --noproxy through the real executable. The stand-in host is its own proxy: a request
// sent through it names the whole address ("GET http://127.0.0.1:PORT/file/1"), which it records
// as sent and serves as its own, so the recorded targets say which requests came through it. The
// environment's no_proxy, which keeps loopback off proxies in every other test, is emptied here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/download_fixture.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::SampleShare;

constexpr const char* kCode = "4821";
constexpr const char* kDeadProxy = "http://127.0.0.1:1";
// Larger than one connection's share, so that the download runs on several.
constexpr std::size_t kFileBytes = std::size_t{3} * 1024 * 1024;

class CliProxyTest : public StandInCliTest {
protected:
    CliProxyTest() : downloads_(fs::path(tmp_.path() + "-downloads"))
    {
        fs::create_directory(downloads_);
        fake_.fixCode(kCode);
        // The plain address redirects once, so that the download's redirect walk is seen too.
        share_.fileId = "61000001";
        share_.fileName = "proxied.bin";
        share_.hashKey = "hk61000001";
        share_.plainAddress = host_.url("/dl/moved.bin");
        host_.on("/dl/moved.bin",
                 [this](const standin::RecordedRequest&) { return Reply::Redirect(302, host_.url("/dl/file.bin")); });
        // Slow enough that the first connection's pace calls the others in.
        host_.on("/dl/file.bin",
                 [serve = standin::ServeFile(FileBytes(kFileBytes))](const standin::RecordedRequest& request) {
                     Reply reply = serve(request);
                     reply.drip(std::size_t{16} * 1024, std::chrono::milliseconds(20));
                     return reply;
                 });
        fake_.addShare(share_);
    }
    ~CliProxyTest() override { fs::remove_all(downloads_); }

    // Every proxy variable set; no_proxy as given.
    std::map<std::string, std::string> ProxyEnvironment(const std::string& proxy, const std::string& noProxy = "") const
    {
        std::map<std::string, std::string> environment = Environment();
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"})
            environment[name] = proxy;
        environment["no_proxy"] = noProxy;
        environment["NO_PROXY"] = noProxy;
        return environment;
    }

    CliResult Download(std::vector<std::string> options, const std::map<std::string, std::string>& environment) const
    {
        options.insert(options.end(), {"--json", "--code", kCode, "--download", "--connections", "3", "-d",
                                       downloads_.string(), Url(share_)});
        return RunCli(options, environment);
    }

    // Whether the request came through the stand-in as a proxy.
    static bool Proxied(const standin::RecordedRequest& request) { return request.target.starts_with("http://"); }

    void ExpectDownloaded(const CliResult& result) const
    {
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(JsonLines(result.out).at(0).value("file", ""), (downloads_ / "proxied.bin").string()) << result.out;
        EXPECT_EQ(fs::file_size(downloads_ / "proxied.bin"), kFileBytes);
    }

    // The share page, the picture, the code's post, the redirect and several pieces of the file.
    void ExpectEveryKindOfRequest() const
    {
        std::size_t pieces = 0;
        bool page = false, picture = false, post = false, redirect = false;
        for (const standin::RecordedRequest& request : host_.requests()) {
            page = page || request.path == "/file/" + share_.fileId;
            picture = picture || (request.method == "GET" && request.path.find("randcode") != std::string::npos);
            post = post || request.method == "POST";
            redirect = redirect || request.path == "/dl/moved.bin";
            pieces += request.path == "/dl/file.bin" ? 1 : 0;
        }
        EXPECT_TRUE(page && picture && post && redirect) << page << picture << post << redirect;
        EXPECT_GE(pieces, 2u);
    }

    SampleShare share_;
    fs::path downloads_;
};

TEST_F(CliProxyTest, EveryRequestGoesThroughTheProxyGivenBeforeTheEnvironments)
{
    const CliResult result = Download({"--proxy", host_.url()}, ProxyEnvironment(kDeadProxy));

    ExpectDownloaded(result);
    ExpectEveryKindOfRequest();
    for (const standin::RecordedRequest& request : host_.requests())
        EXPECT_TRUE(Proxied(request)) << request.method << " " << request.target;
}

// Without a scheme the proxy is an http one, as curl reads -x; its user and password go to it as
// Proxy-Authorization and nowhere else, and never into a message.
TEST_F(CliProxyTest, AProxyWithoutSchemeIsHttpAndItsCredentialsGoOnlyToIt)
{
    const std::string proxy = "proxyuser:hunter2@127.0.0.1:" + std::to_string(host_.port());

    const CliResult result = Download({"-x", proxy}, ProxyEnvironment(kDeadProxy));

    ExpectDownloaded(result);
    for (const standin::RecordedRequest& request : host_.requests()) {
        EXPECT_TRUE(Proxied(request)) << request.target;
        EXPECT_EQ(request.header("Proxy-Authorization"), "Basic cHJveHl1c2VyOmh1bnRlcjI=") << request.target;
    }
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
}

TEST_F(CliProxyTest, AFailingProxyNeverShowsItsPassword)
{
    const CliResult result = Download({"--proxy", "http://proxyuser:hunter2@127.0.0.1:1"}, ProxyEnvironment(""));

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(JsonLines(result.out).at(0)["error"]["kind"], "network") << result.out;
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    EXPECT_TRUE(host_.requests().empty());
}

// --noproxy goes before no_proxy, as curl has it, and "" turns every proxy off.
TEST_F(CliProxyTest, NoproxyAndAnEmptyProxyReachTheHostStraight)
{
    struct Case {
        std::vector<std::string> options;
        std::string environmentProxy;
    };
    for (const Case& c : std::vector<Case>{
             {{"--proxy", kDeadProxy, "--noproxy", "127.0.0.1"}, ""},
             {{"--proxy", kDeadProxy, "--noproxy", "*"}, ""},
             {{"--proxy", kDeadProxy, "--noproxy", "example.com, 127.0.0.0/8"}, ""},
             {{"--noproxy", "localhost,127.0.0.1"}, kDeadProxy},
             {{"--proxy", ""}, kDeadProxy},
         }) {
        host_.clearRequests();
        fs::remove_all(downloads_);
        fs::create_directory(downloads_);

        const CliResult result = Download(c.options, ProxyEnvironment(c.environmentProxy));

        ExpectDownloaded(result);
        for (const standin::RecordedRequest& request : host_.requests())
            EXPECT_FALSE(Proxied(request)) << c.options[1] << ": " << request.target;
    }
}

TEST_F(CliProxyTest, AnEmptyNoproxyGoesBeforeTheEnvironmentsNoProxy)
{
    const CliResult result = Download({"--proxy", host_.url(), "--noproxy", ""}, ProxyEnvironment("", "127.0.0.1"));

    ExpectDownloaded(result);
    for (const standin::RecordedRequest& request : host_.requests())
        EXPECT_TRUE(Proxied(request)) << request.target;
}

TEST_F(CliProxyTest, TheConfigFileSetsTheProxy)
{
    const fs::path config = fs::path(tmp_.path() + "-downloads") / "quellbrook-cli.conf";
    WriteWhole(config, "proxy = " + host_.url() + "\n");

    const CliResult result = Download({"--config", config.string()}, ProxyEnvironment(kDeadProxy));

    ExpectDownloaded(result);
    for (const standin::RecordedRequest& request : host_.requests())
        EXPECT_TRUE(Proxied(request)) << request.target;
}

// aria2's secret goes in the call's body: the call goes straight to aria2, whatever the proxy.
TEST_F(CliProxyTest, TheCallToAria2NeverGoesThroughTheProxy)
{
    standin::StandInHost aria2;
    aria2.onAny([](const standin::RecordedRequest&) {
        return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", "application/json");
    });

    const CliResult result = RunCli({"--json", "--code", kCode, "--proxy", host_.url(), "--aria2", "--aria2-rpc",
                                     aria2.url("/jsonrpc"), Url(share_)},
                                    ProxyEnvironment(host_.url()));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(JsonLines(result.out).at(0).value("gid", ""), "2089b05ecca3d829") << result.out;
    ASSERT_EQ(aria2.requests().size(), 1u);
    EXPECT_EQ(aria2.requests()[0].target, "/jsonrpc");
    for (const standin::RecordedRequest& request : host_.requests())
        EXPECT_NE(request.path, "/jsonrpc") << request.target;
}

TEST_F(CliProxyTest, ABadProxyIsAUsageErrorThatNeverShowsThePassword)
{
    const fs::path config = fs::path(tmp_.path() + "-downloads") / "bad.conf";
    WriteWhole(config, "json = true\nproxy = ftp://proxyuser:hunter2@127.0.0.1:21\n");
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--proxy", "ftp://proxyuser:hunter2@127.0.0.1:21"},
             {"--proxy", "http://"},
             {"--proxy", "http://proxyuser:hunter2@127.0.0.1:3128/path"},
             {"--proxy", "http://proxyuser:hunter2@127.0.0.1:99999"},
             {"--proxy", "http://127.0.0.1:3128?x=1"},
             {"--proxy", "http://127.0.0.1:3128#top"},
             {"--proxy", "http://proxy user@127.0.0.1:3128"},
             {"--noproxy", "a\tb"},
             {"--config", config.string()},
         }) {
        const CliResult result = Download(options, ProxyEnvironment(""));

        EXPECT_EQ(result.status, 2) << options[1] << ": " << result.err;
        EXPECT_NE(result.err.find(options[0] == "--noproxy" ? "--noproxy takes" : "--proxy takes"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    }
    EXPECT_NE(Download({"--config", config.string()}, ProxyEnvironment("")).err.find(config.string() + ":2: "),
              std::string::npos);
    EXPECT_TRUE(host_.requests().empty());
}

}  // namespace
}  // namespace quellbrook::testing_support
