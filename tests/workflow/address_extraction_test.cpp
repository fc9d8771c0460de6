#include "workflow/address_extraction.h"

#include <gtest/gtest.h>

#include <utility>

#include "standin/stand_in_host.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using standin::Reply;
using standin::StandInHost;

const std::string kAllLinks =
    "<a id=\"local\" href=\"aHR0cDovL2gvYS56aXA=\">普通</a>\n"
    "<a thunderHref=\"thunder://QUFodHRwOi8vaC9hLnppcFpa\">迅雷</a>\n"
    "<a fg=\"flashget://W0ZMQVNIR0VUXWh0dHA=&abc\">快车</a>\n";

class AddressExtractionTest : public testing::Test {
protected:
    void Answer(std::string body, std::string contentType = "text/html; charset=utf-8")
    {
        host.on("/guest_loginV2.php", [body = std::move(body), contentType = std::move(contentType)](const auto&) {
            return Reply::Html(body, contentType);
        });
    }
    DownloadAddresses Extract(std::string_view code = "1234")
    {
        return ExtractAddresses(share, client, host.url(), code);
    }

    StandInHost host;
    FormClient client;
    CurrentShare share{"http://h/file/42", "42", "abc"};
};

TEST_F(AddressExtractionTest, PostsTheFormExactly)
{
    Answer("");
    Extract(" \t1234\r\n");
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = "file_id=42&hash_key=abc&randcode=1234&Comfirm.x=185&Comfirm.y=21";
    EXPECT_EQ(requests[0].raw, "POST /guest_loginV2.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                                   "\r\nAccept: */*\r\nCONTENT-TYPE: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(AddressExtractionTest, ValuesCannotAddOrChangeAField)
{
    Answer("");
    share.FileId = "7?u=http://x#y";
    share.HashKey = "k=1&file_id=8";
    Extract("ab&hash_key=x 中");
    EXPECT_EQ(host.requests().at(0).body,
              "file_id=7%3Fu%3Dhttp%3A%2F%2Fx%23y&hash_key=k%3D1%26file_id%3D8&randcode=ab%26hash_key%3Dx%20%E4%B8%AD"
              "&Comfirm.x=185&Comfirm.y=21");
}

TEST_F(AddressExtractionTest, ReadsEveryLinkTheAnswerHolds)
{
    Answer(kAllLinks);
    const DownloadAddresses addresses = Extract();
    EXPECT_EQ(addresses.plain, "http://h/a.zip");
    EXPECT_EQ(addresses.xuanfeng, "qqdl://aHR0cDovL2gvYS56aXA=");
    EXPECT_EQ(addresses.thunder, "thunder://QUFodHRwOi8vaC9hLnppcFpa");
    EXPECT_EQ(addresses.flashget, "flashget://W0ZMQVNIR0VUXWh0dHA=&abc");
}

struct AnswerCase {
    std::string name;
    std::string body;
    std::string contentType;
    bool plain, thunder, flashget;
};

TEST_F(AddressExtractionTest, UnmatchedLinksAreAbsentWithoutFailure)
{
    const AnswerCase cases[] = {
        {"only thunder", "thunderHref=\"thunder://x\">迅雷", "text/html; charset=utf-8", false, true, false},
        {"wrong code", "<script>alert('验证码输入错误');history.go(-1);</script>", "text/html", false, false, false},
        {"empty", "", "", false, false, false},
        {"link split over lines", "\"local\" href=\"aGk\n=\"", "text/html", false, false, false},
        {"GBK answer", "thunderHref=\"t\">\xd1\xb8\xc0\xd7 fg=\"f\">\xbf\xec\xb3\xb5", "text/html; charset=gbk", false,
         true, true},
        {"undeclared UTF-8 with BOM",
         "\xef\xbb\xbf"
         "fg=\"f\">快车",
         "text/html", false, false, true},
    };
    for (const AnswerCase& c : cases) {
        Answer(c.body, c.contentType);
        const DownloadAddresses addresses = Extract();
        EXPECT_EQ(addresses.plain.has_value(), c.plain) << c.name;
        EXPECT_EQ(addresses.xuanfeng.has_value(), c.plain) << c.name;
        EXPECT_EQ(addresses.thunder.has_value(), c.thunder) << c.name;
        EXPECT_EQ(addresses.flashget.has_value(), c.flashget) << c.name;
    }
}

TEST_F(AddressExtractionTest, AnErrorStatusStillHandsTheAnswerOver)
{
    host.on("/guest_loginV2.php", [](const auto&) { return Reply::Status(500).body(kAllLinks); });
    EXPECT_EQ(Extract().thunder, "thunder://QUFodHRwOi8vaC9hLnppcFpa");
}

struct RedirectCase {
    int code;
    const char* secondMethod;
    bool keepsBody;
};

// 301, 302 and 303 turn the post into a GET, as libcurl does; 307 and 308 repeat it, body and all.
// A cookie set with the redirect comes back on the next hop.
TEST_F(AddressExtractionTest, FollowsARedirectOnTheSameServerAsLibcurlWould)
{
    const RedirectCase cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
    };
    for (const RedirectCase& c : cases) {
        host.clearRequests();
        host.on("/guest_loginV2.php", [&](const auto&) {
            return Reply::Redirect(c.code, "/moved").header("Set-Cookie", "hop=" + std::to_string(c.code));
        });
        host.on("/moved", [](const auto&) { return Reply::Html(kAllLinks); });
        EXPECT_EQ(Extract().thunder, "thunder://QUFodHRwOi8vaC9hLnppcFpa") << c.code;
        const auto requests = host.requests();
        ASSERT_EQ(requests.size(), 2u) << c.code;
        EXPECT_EQ(requests[1].method, c.secondMethod) << c.code;
        EXPECT_EQ(requests[1].body.empty(), !c.keepsBody) << c.code;
        if (c.keepsBody) {
            EXPECT_EQ(requests[1].body, requests[0].body) << c.code;
        }
        EXPECT_EQ(requests[1].header("Cookie"), "hop=" + std::to_string(c.code)) << c.code;
    }
}

// The form's hash key and typed code must never reach a server the post was not meant for.
TEST_F(AddressExtractionTest, RefusesARedirectToAnotherSchemeHostOrPort)
{
    const std::string port = std::to_string(host.port());
    const std::string unused = std::to_string(standin::UnusedLoopbackPort());
    const struct {
        std::string location;
        std::string named;
    } cases[] = {
        {"http://localhost:" + port + "/moved", "http://localhost:" + port},
        {"http://127.0.0.1:" + unused + "/moved", "http://127.0.0.1:" + unused},
        {"https://127.0.0.1:" + port + "/moved", "https://127.0.0.1:" + port},
        {"//localhost:" + port + "/moved", "http://localhost:" + port},
    };
    for (const int code : {302, 307, 308}) {
        for (const auto& c : cases) {
            host.clearRequests();
            host.on("/guest_loginV2.php", [&](const auto&) { return Reply::Redirect(code, c.location); });
            host.onAny([](const auto&) { return Reply::Html(kAllLinks); });
            try {
                Extract();
                ADD_FAILURE() << code << " to " << c.location << " was followed";
            } catch (const WorkflowError& error) {
                EXPECT_EQ(error.kind(), ErrorKind::RefusedAddress) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
            }
            EXPECT_EQ(host.requests().size(), 1u) << code << " to " << c.location;
        }
    }
}

TEST_F(AddressExtractionTest, GettingNoAnswerIsAFailure)
{
    host.on("/guest_loginV2.php", [](const auto&) { return Reply::Html(kAllLinks).resetAfter(10); });
    EXPECT_THROW(Extract(), WorkflowError);
}

}  // namespace
}  // namespace quellbrook
