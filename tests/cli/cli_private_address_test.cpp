// quellbrook-cli through its real executable with a share on a public host that tries to steer it
// at the user's own machine. The public host is the stand-in host reached as a proxy (which the
// rule allows, and which then judges the target's name): http_proxy points at it and the share
// is named http://share.example/..., a name no lookup is made for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::SampleShare;

constexpr std::string_view kCode = "4821";
constexpr std::string_view kPublicShareHost = "http://share.example";

class CliPrivateAddressTest : public StandInCliTest {
protected:
    CliPrivateAddressTest()
    {
        fake_.fixCode(std::string(kCode));
        machine_.onAny([](const standin::RecordedRequest&) { return Reply::Html("a service of the user's machine"); });
        aria2_.onAny([](const standin::RecordedRequest&) {
            return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})",
                               "application/json");
        });
        fs::create_directory(downloads_);
    }

    SampleShare AddShare(const std::string& fileId, const std::string& plainAddress)
    {
        SampleShare share;
        share.fileId = fileId;
        share.fileName = "file-" + fileId + ".zip";
        share.fileSize = "1 KB";
        share.hashKey = "hk" + fileId;
        share.plainAddress = plainAddress;
        fake_.addShare(share);
        return share;
    }

    static std::string PublicUrl(const SampleShare& share)
    {
        return std::string(kPublicShareHost) + "/file/" + share.fileId;
    }

    // The proxy carries the public names; loopback stays off it as in every test.
    std::map<std::string, std::string> ThroughTheProxy() const
    {
        std::map<std::string, std::string> environment = Environment();
        environment["http_proxy"] = host_.url();
        return environment;
    }

    CliResult Run(std::vector<std::string> rest, const std::map<std::string, std::string>& environment) const
    {
        rest.insert(rest.begin(), {"--json", "--code", std::string(kCode)});
        return RunCli(rest, environment);
    }

    static nlohmann::json OnlyLine(const CliResult& result)
    {
        const std::vector<nlohmann::json> lines = JsonLines(result.out);
        EXPECT_EQ(lines.size(), 1u) << result.out;
        return lines.empty() ? nlohmann::json::object() : lines[0];
    }

    standin::StandInHost machine_;  // a service on the user's own machine
    standin::StandInHost aria2_;
    fs::path downloads_ = fs::path(tmp_.path()) / "downloads";
};

// The plain control: the same public share with a public plain address goes through the proxy,
// and its address is handed to aria2.
TEST_F(CliPrivateAddressTest, PublicShareWithAPublicAddressIsServedThroughTheProxy)
{
    const SampleShare share = AddShare("70000001", "http://files.example/dl/a.zip");

    const CliResult result =
        Run({"--aria2", "--aria2-rpc", aria2_.url("/jsonrpc"), PublicUrl(share)}, ThroughTheProxy());

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(OnlyLine(result).value("gid", ""), "2089b05ecca3d829");
    EXPECT_EQ(aria2_.requests().size(), 1u);
}

// The share page redirects to the user's machine: the window and every run meet this one, with no
// option at all.
TEST_F(CliPrivateAddressTest, ShareRedirectToTheUsersMachineIsRefused)
{
    const SampleShare share = AddShare("70000002", "http://files.example/dl/b.zip");
    host_.on("/file/" + share.fileId,
             [&](const standin::RecordedRequest&) { return Reply::Redirect(302, machine_.url("/file/70000002")); });

    const CliResult result = Run({PublicUrl(share)}, ThroughTheProxy());

    EXPECT_NE(result.status, 0);
    const nlohmann::json line = OnlyLine(result);
    EXPECT_EQ(line["error"]["kind"], "refused_address") << line.dump();
    EXPECT_NE(line["error"]["message"].get<std::string>().find("private"), std::string::npos) << line.dump();
    EXPECT_TRUE(machine_.requests().empty()) << machine_.requests()[0].raw;
}

// The plain address itself, and a public plain address that redirects there, under --download.
TEST_F(CliPrivateAddressTest, DownloadFromTheUsersMachineIsRefused)
{
    host_.on("/dl/moved.zip",
             [&](const standin::RecordedRequest&) { return Reply::Redirect(302, machine_.url("/dl/moved.zip")); });
    for (const std::string& plain : {machine_.url("/dl/c.zip"), std::string("http://files.example/dl/moved.zip")}) {
        const SampleShare share = AddShare(plain.ends_with("c.zip") ? "70000003" : "70000004", plain);

        const CliResult result = Run({"--download", "-d", downloads_.string(), PublicUrl(share)}, ThroughTheProxy());

        EXPECT_NE(result.status, 0) << plain;
        const nlohmann::json line = OnlyLine(result);
        EXPECT_EQ(line["error"]["kind"], "refused_address") << line.dump();
        EXPECT_TRUE(fs::is_empty(downloads_)) << plain;
    }
    EXPECT_TRUE(machine_.requests().empty()) << machine_.requests()[0].raw;
}

TEST_F(CliPrivateAddressTest, AddressOnTheUsersMachineIsNotHandedToAria2)
{
    const SampleShare share = AddShare("70000005", machine_.url("/dl/d.zip"));

    const CliResult result =
        Run({"--aria2", "--aria2-rpc", aria2_.url("/jsonrpc"), PublicUrl(share)}, ThroughTheProxy());

    EXPECT_NE(result.status, 0);
    const nlohmann::json line = OnlyLine(result);
    EXPECT_EQ(line["error"]["kind"], "refused_address") << line.dump();
    EXPECT_TRUE(line["error"]["message"].get<std::string>().starts_with("Not handed to aria2: ")) << line.dump();
    EXPECT_TRUE(aria2_.requests().empty()) << aria2_.requests()[0].raw;
}

// aria2 takes calls over GET: its own address, under any spelling of this machine, would be a call.
// Refused even for a share on this machine, which may lead anywhere else.
TEST_F(CliPrivateAddressTest, Aria2IsNeverHandedItsOwnAddress)
{
    const std::string port = std::to_string(aria2_.port());
    const std::string call = "/jsonrpc?method=aria2.addUri&params=W10=";
    int number = 0;
    const auto onHost = [&](std::string_view host) {
        std::string address = "http://";
        address.append(host).append(":").append(port).append(call);
        return address;
    };
    for (const std::string& plain : {aria2_.url(call), onHost("localhost"), onHost("[::1]")}) {
        const SampleShare share = AddShare(std::to_string(70000010 + number++), plain);

        const CliResult result = Run({"--aria2", "--aria2-rpc", aria2_.url("/jsonrpc"), Url(share)}, Environment());

        EXPECT_NE(result.status, 0) << plain;
        const nlohmann::json line = OnlyLine(result);
        EXPECT_EQ(line["error"]["kind"], "refused_address") << line.dump();
    }
    EXPECT_TRUE(aria2_.requests().empty()) << aria2_.requests()[0].raw;
}

}  // namespace
}  // namespace quellbrook::testing_support
