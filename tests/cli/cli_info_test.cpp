// --info through the real executable: each share's name and size from its page alone, with no
// picture fetched and no code asked, as text and as JSON Lines, and the exit status of a batch.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

using standin::RecordedRequest;
using standin::Reply;
using standin::SampleShare;

class CliInfoTest : public StandInCliTest {
protected:
    SampleShare AddShare(const std::string& id, const std::string& name, const std::string& size)
    {
        SampleShare share;
        share.fileId = id;
        share.fileName = name;
        share.fileSize = size;
        share.hashKey = "hk" + id;
        share.plainAddress = host_.url("/dl/" + id + "/file.bin");
        fake_.addShare(share);
        return share;
    }

    // The raw bytes the host received: each request a GET of a share page, none for the picture
    // or the code's form.
    void ExpectOnlyPagesAsked(std::size_t pages) const
    {
        const std::vector<RecordedRequest> requests = host_.requests();
        EXPECT_EQ(requests.size(), pages);
        for (const RecordedRequest& request : requests) {
            EXPECT_TRUE(request.raw.starts_with("GET /file/")) << request.raw;
            EXPECT_EQ(request.raw.find("randcode"), std::string::npos) << request.raw;
            EXPECT_EQ(request.raw.find("guest_login"), std::string::npos) << request.raw;
        }
    }

    // A config file of the user's own, as ssh would have it.
    std::string ConfigFile(const std::string& text) const
    {
        std::string path = tmp_.path() + "/quellbrook-cli.conf";
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0600);
        return path;
    }
};

// No terminal, no code, no temporary directory for a picture: --info needs none of them.
TEST_F(CliInfoTest, GivesEachSharesNameAndSizeAsTextWithoutPictureOrCode)
{
    const SampleShare first = AddShare("81000001", "报告.pdf", "1.2 MB");
    const SampleShare second = AddShare("81000002", "b.zip", "300 KB");

    const CliResult result =
        RunCli({"--info", Url(first), Url(second)}, {{"TMPDIR", tmp_.path() + "/no-such-directory"}});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Url(first) + "\n【文件名】:报告.pdf\n【文件大小】:1.2 MB\n\n" + Url(second) +
                              "\n【文件名】:b.zip\n【文件大小】:300 KB\n\n");
    EXPECT_EQ(result.err, "");
    ExpectOnlyPagesAsked(2);
}

TEST_F(CliInfoTest, WithJsonEachShareIsOneObjectOfTheReportsFields)
{
    const SampleShare share = AddShare("81000003", "c.iso", "4.0 GB");

    const CliResult result = RunCli({"--info", "--json", Url(share)}, Environment());

    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<nlohmann::json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_EQ(lines[0],
              nlohmann::json(
                  {{"address", Url(share)}, {"fileId", "81000003"}, {"fileName", "c.iso"}, {"fileSize", "4.0 GB"}}));
    ExpectOnlyPagesAsked(1);
}

// A batch goes on past a failed share, which fails the run and says why: in its object with
// --json, on standard error as text, while the good share is still given.
TEST_F(CliInfoTest, AFailingShareFailsTheRunAndTheOthersAreStillGiven)
{
    const SampleShare good = AddShare("81000004", "d.bin", "1 KB");
    host_.on("/file/81000005", [](const RecordedRequest&) { return Reply::Html("<html>no share</html>"); });
    host_.on("/file/81000006", [](const RecordedRequest&) {
        return Reply::Html(R"(<meta name="description" content="a share page that names no file" />)");
    });
    host_.on("/file/81000007", [](const RecordedRequest&) { return Reply::Status(404); });
    const std::vector<std::string> shares = {host_.url("/file/81000005"), Url(good), host_.url("/file/81000006"),
                                             host_.url("/file/81000007")};
    std::vector<std::string> arguments = {"--info", "--json"};
    arguments.insert(arguments.end(), shares.begin(), shares.end());

    const CliResult json = RunCli(arguments, Environment());

    EXPECT_EQ(json.status, 1) << json.err;
    const std::vector<nlohmann::json> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 4u) << json.out;
    EXPECT_EQ(lines[0]["error"]["kind"], "not_recognised") << lines[0].dump();
    EXPECT_EQ(lines[1].value("fileName", ""), "d.bin") << lines[1].dump();
    EXPECT_FALSE(lines[1].contains("error")) << lines[1].dump();
    EXPECT_EQ(lines[2]["error"]["kind"], "no_info") << lines[2].dump();
    EXPECT_FALSE(lines[2].contains("fileName")) << lines[2].dump();
    EXPECT_EQ(lines[3]["error"]["kind"], "http_status") << lines[3].dump();
    ExpectOnlyPagesAsked(4);

    arguments.erase(arguments.begin() + 1);
    const CliResult text = RunCli(arguments, Environment());

    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out, Url(good) + "\n【文件名】:d.bin\n【文件大小】:1 KB\n\n");
    for (const std::string& failed : {shares[0], shares[2], shares[3]})
        EXPECT_NE(text.err.find("quellbrook-cli: " + failed + ": "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("The share page gives no file name and size"), std::string::npos) << text.err;
}

struct RefusalCase {
    std::vector<std::string> options;
    std::string named;  // the option the refusal names
};

TEST_F(CliInfoTest, WhatAsksACodeOrFetchesAFileIsAUsageError)
{
    const SampleShare share = AddShare("81000008", "e.bin", "1 KB");
    const std::vector<RefusalCase> cases = {
        {{"--code", "4821"}, "--code"},
        {{"--captcha-command", "true"}, "--captcha-command"},
        {{"--captcha-file", tmp_.path() + "/x.png"}, "--captcha-file"},
        {{"--captcha-timeout", "5"}, "--captcha-timeout"},
        {{"--tries", "2"}, "--tries"},
        {{"--download"}, "--download"},
        {{"--aria2"}, "--aria2"},
    };
    for (const RefusalCase& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--info", Url(share)});

        const CliResult result = RunCli(arguments, Environment());

        EXPECT_EQ(result.status, 2) << c.named << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("quellbrook-cli: " + c.named + " does not go with --info"))
            << c.named << ": " << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(host_.requests().empty());
}

// The config file's captcha command (even a blank one, refused elsewhere) and tries are for the
// runs that ask a code; --info itself
// belongs to the command line, so that no config file can make every run fetch nothing.
TEST_F(CliInfoTest, TheConfigFilesCodeSettingsAreIgnoredAndItCannotSetInfo)
{
    const SampleShare share = AddShare("81000009", "f.bin", "2 KB");

    const CliResult asked =
        RunCli({"--config", ConfigFile("captcha-command = \"  \"\ntries = 7\n"), "--info", Url(share)}, Environment());

    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, Url(share) + "\n【文件名】:f.bin\n【文件大小】:2 KB\n\n");
    ExpectOnlyPagesAsked(1);

    const CliResult set =
        RunCli({"--config", ConfigFile("info = true\n"), "--code", "1234", Url(share)}, Environment());

    EXPECT_EQ(set.status, 2) << set.err;
    EXPECT_NE(set.err.find("unknown key \"info\""), std::string::npos) << set.err;
}

}  // namespace
}  // namespace quellbrook::testing_support
