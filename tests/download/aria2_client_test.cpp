#include "cli/download/aria2_client.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "tests/download/aria2_process.h"
#include "tests/download/download_fixture.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

namespace fs = std::filesystem;
using standin::Reply;
using standin::StandInHost;
using testing_support::Aria2Process;
using testing_support::FileBytes;
using testing_support::ReadWhole;
using testing_support::WriteWhole;

constexpr const char* kSecret = "rpc-secret-4f1c9b";

WorkflowError FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const WorkflowError& failure) {
        return failure;
    }
    ADD_FAILURE() << "the call did not fail";
    return WorkflowError(ErrorKind::Internal, "no failure");
}

// Waits on aria2.tellStatus until the download is over, and gives its last status.
nlohmann::json WaitForDownload(Aria2Client& client, const std::string& gid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        nlohmann::json status = client.Call(
            "aria2.tellStatus", nlohmann::json::array({gid, {"status", "errorMessage", "completedLength"}}));
        const std::string state = status.value("status", "");
        if (state == "complete" || state == "error" || state == "removed" ||
            std::chrono::steady_clock::now() > deadline)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class Aria2ClientTest : public ::testing::Test {
protected:
    testing_support::ScratchDirectory scratch_;
    StandInHost host_;
};

TEST_F(Aria2ClientTest, HandsTheAddressToARealAria2WhichFetchesTheFile)
{
    const std::string bytes = FileBytes(400'000);
    host_.on("/dl/file.bin", standin::ServeFile(bytes));
    Aria2Process aria2(scratch_.path() / "aria2-default", kSecret);
    const fs::path chosen = scratch_.path() / "chosen";
    fs::create_directory(chosen);
    Aria2Client client(aria2.Settings(kSecret));

    const std::string gid = client.AddUri(host_.url("/dl/file.bin"), "示例 文件.zip", chosen.string());
    const nlohmann::json status = WaitForDownload(client, gid);

    EXPECT_EQ(status.value("status", ""), "complete") << status.dump();
    EXPECT_EQ(ReadWhole(chosen / "示例 文件.zip"), bytes);
    EXPECT_TRUE(fs::is_empty(aria2.directory()));
}

TEST_F(Aria2ClientTest, WithoutADirectoryAria2UsesItsOwn)
{
    const std::string bytes = FileBytes(1000);
    host_.on("/dl/file.bin", standin::ServeFile(bytes));
    Aria2Process aria2(scratch_.path() / "aria2-default", kSecret);
    Aria2Client client(aria2.Settings(kSecret));

    const std::string gid = client.AddUri(host_.url("/dl/file.bin"), "small.bin");

    EXPECT_EQ(WaitForDownload(client, gid).value("status", ""), "complete");
    EXPECT_EQ(ReadWhole(aria2.directory() / "small.bin"), bytes);
}

TEST_F(Aria2ClientTest, AWrongOrMissingSecretGivesAria2sOwnWordsAndNeverTheSecret)
{
    Aria2Process aria2(scratch_.path() / "aria2", kSecret);
    const std::string wrong = "wrong-secret-77aa";

    Aria2Client withWrong(aria2.Settings(wrong));
    const WorkflowError refused = FailureOf([&] { withWrong.AddUri(host_.url("/dl/x"), "x"); });
    EXPECT_EQ(refused.kind(), ErrorKind::HttpStatus);
    const std::string message = refused.what();
    EXPECT_NE(message.find("\"Unauthorized\""), std::string::npos) << message;
    EXPECT_NE(message.find("secret is wrong"), std::string::npos) << message;
    EXPECT_EQ(message.find(wrong), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;

    Aria2Client withNone(aria2.Settings(std::nullopt));
    const std::string missing = FailureOf([&] { withNone.AddUri(host_.url("/dl/x"), "x"); }).what();
    EXPECT_NE(missing.find("\"Unauthorized\""), std::string::npos) << missing;
    EXPECT_NE(missing.find("QUELLBROOK_ARIA2_SECRET"), std::string::npos) << missing;
    EXPECT_TRUE(host_.requests().empty());
}

TEST_F(Aria2ClientTest, AnRpcErrorNamesAria2sMessage)
{
    Aria2Process aria2(scratch_.path() / "aria2", kSecret);
    Aria2Client client(aria2.Settings(kSecret));

    const WorkflowError failure = FailureOf(
        [&] { client.Call("aria2.addUri", nlohmann::json::array({nlohmann::json::array({"no address at all"})})); });

    EXPECT_EQ(failure.kind(), ErrorKind::HttpStatus);
    EXPECT_NE(std::string(failure.what()).find("refused aria2.addUri: \"No URI to download.\""), std::string::npos)
        << failure.what();
}

TEST_F(Aria2ClientTest, ARefusedConnectionSaysAria2CannotBeReached)
{
    Aria2Settings settings;
    settings.address = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/jsonrpc";
    settings.secret = kSecret;
    Aria2Client client(settings);

    const WorkflowError failure = FailureOf([&] { client.AddUri(host_.url("/dl/x"), "x"); });

    EXPECT_EQ(failure.kind(), ErrorKind::Network);
    const std::string message = failure.what();
    EXPECT_TRUE(message.starts_with("cannot reach aria2 at " + settings.address + ": ")) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
}

TEST_F(Aria2ClientTest, SendsTheSecretAsTheFirstParameterAndTheSafeNameAsOut)
{
    host_.on("/jsonrpc", [](const standin::RecordedRequest&) {
        return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", "application/json");
    });
    Aria2Settings settings;
    settings.address = host_.url("/jsonrpc");
    settings.secret = kSecret;
    Aria2Client client(settings);

    EXPECT_EQ(client.AddUri("http://127.0.0.1/dl/a.zip", "a.zip", "/srv/files"), "2089b05ecca3d829");

    ASSERT_EQ(host_.requests().size(), 1u);
    const nlohmann::json call = nlohmann::json::parse(host_.requests()[0].body);
    EXPECT_EQ(call["method"], "aria2.addUri");
    EXPECT_EQ(call["params"],
              nlohmann::json::parse(std::string(R"(["token:)") + kSecret +
                                    R"(", ["http://127.0.0.1/dl/a.zip"], {"out": "a.zip", "dir": "/srv/files"}])"));
    EXPECT_EQ(host_.requests()[0].header("Content-Type"), "application/json");
}

TEST_F(Aria2ClientTest, PassesTheConnectionsAndTheSpeedCapAsAria2sOwnOptions)
{
    host_.on("/jsonrpc", [](const standin::RecordedRequest&) {
        return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", "application/json");
    });
    Aria2Settings settings;
    settings.address = host_.url("/jsonrpc");
    Aria2Client client(settings);

    client.AddUri("http://127.0.0.1/dl/a.zip", "a.zip", std::nullopt, Aria2Fetch{6, 512'000});
    client.AddUri("http://127.0.0.1/dl/b.zip", "b.zip", std::nullopt, Aria2Fetch{3, 0});

    const auto requests = host_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        nlohmann::json::parse(requests[0].body)["params"][1],
        nlohmann::json::parse(
            R"({"out": "a.zip", "split": "6", "max-connection-per-server": "6", "max-download-limit": "512000"})"));
    // No cap asked: aria2's own stays.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["params"][1],
              nlohmann::json::parse(R"({"out": "b.zip", "split": "3", "max-connection-per-server": "3"})"));
}

TEST_F(Aria2ClientTest, AnAnswerThatIsNotAria2sIsRefused)
{
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"<html>a web page</html>", "gave no JSON-RPC answer"},
        {"[1, 2]", "gave no JSON-RPC answer"},
        {R"({"id":"quellbrook-1","jsonrpc":"2.0"})", "without a result"},
        {R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"\u001b]0;owned\u0007"})", "without a download id"},
        {R"({"error": 5})", "refused aria2.addUri: \"no message\""},
    };
    for (const Case& c : cases) {
        host_.on("/jsonrpc", [&](const standin::RecordedRequest&) { return Reply::Html(c.body, "application/json"); });
        Aria2Settings settings;
        settings.address = host_.url("/jsonrpc");
        Aria2Client client(settings);
        const std::string message = FailureOf([&] { client.AddUri("http://127.0.0.1/x", "x"); }).what();
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.body << " gave " << message;
    }

    // Nested deeper than any answer of aria2's, or larger than any: refused unread.
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    const std::string large = R"({"result":")" + std::string(100'000, 'a') + R"("})";
    for (const std::string* body : {&deep, &large}) {
        host_.on("/jsonrpc", [&](const standin::RecordedRequest&) { return Reply::Html(*body, "application/json"); });
        Aria2Settings settings;
        settings.address = host_.url("/jsonrpc");
        Aria2Client client(settings);
        const std::string message = FailureOf([&] { client.AddUri("http://127.0.0.1/x", "x"); }).what();
        EXPECT_NE(message.find("gave no JSON-RPC answer"), std::string::npos) << message;
    }
}

// The built-in download fetches http and https only, and so aria2 is handed nothing else: not a
// torrent's magnet, not another protocol, not a file of the machine aria2 runs on.
TEST_F(Aria2ClientTest, OnlyAWebAddressIsHandedOn)
{
    host_.on("/jsonrpc", [](const standin::RecordedRequest&) {
        return Reply::Html(R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", "application/json");
    });
    Aria2Settings settings;
    settings.address = host_.url("/jsonrpc");
    Aria2Client client(settings);

    for (const char* address :
         {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a", "sftp://127.0.0.1/x", "ftp://127.0.0.1/x.zip",
          "file:///etc/passwd", "FILE:///etc/shadow", "http://", "//127.0.0.1/x", "no address at all", ""}) {
        const WorkflowError failure = FailureOf([&] { client.AddUri(address, "x"); });
        EXPECT_EQ(failure.kind(), ErrorKind::RefusedAddress) << address;
        EXPECT_TRUE(std::string(failure.what()).starts_with("Not handed to aria2: ")) << failure.what();
    }
    EXPECT_TRUE(host_.requests().empty());

    // What aria2 gets is the address as the built-in download would fetch it.
    EXPECT_EQ(client.AddUri("HTTP://user:pw@127.0.0.1/dl/示例.zip#part", "x"), "2089b05ecca3d829");
    ASSERT_EQ(host_.requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(host_.requests()[0].body)["params"][0][0],
              "http://127.0.0.1/dl/%E7%A4%BA%E4%BE%8B.zip");
}

TEST_F(Aria2ClientTest, ASilentRpcEndsAtTheCallLimit)
{
    host_.on("/jsonrpc", [](const standin::RecordedRequest&) {
        return std::move(Reply::Html("{", "application/json").drip(1, std::chrono::milliseconds(200)));
    });
    Aria2Settings settings;
    settings.address = host_.url("/jsonrpc");
    settings.callLimit = std::chrono::seconds(1);
    Aria2Client client(settings);
    const auto started = std::chrono::steady_clock::now();

    const WorkflowError failure = FailureOf([&] { client.AddUri("http://127.0.0.1/x", "x"); });

    EXPECT_EQ(failure.kind(), ErrorKind::OverallTimeout) << "[" << failure.what() << "]";
    EXPECT_NE(std::string(failure.what()).find("did not answer within 1 s"), std::string::npos) << failure.what();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quellbrook::download
