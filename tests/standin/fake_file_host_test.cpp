#include "standin/fake_file_host.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quellbrook::standin {
namespace {

struct Fetched {
    long status = 0;
    std::string contentType;
    std::string setCookie;
    std::string body;
};

// One libcurl handle: its cookie engine carries the session, and it reuses its connection.
class Browser {
public:
    Browser() : curl_(curl_easy_init(), &curl_easy_cleanup)
    {
        curl_easy_setopt(curl_.get(), CURLOPT_PROXY, "");  // loopback only, whatever the environment says
        curl_easy_setopt(curl_.get(), CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &Browser::collect);
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERFUNCTION, &Browser::collect);
    }

    Fetched get(const std::string& url) { return perform(url, std::nullopt); }
    Fetched post(const std::string& url, const std::string& form) { return perform(url, form); }

private:
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* into)
    {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    }

    Fetched perform(const std::string& url, const std::optional<std::string>& form)
    {
        std::string head;
        Fetched fetched;
        curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &fetched.body);
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &head);
        if (form) {
            curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, form->c_str());
        } else {
            curl_easy_setopt(curl_.get(), CURLOPT_HTTPGET, 1L);
        }
        EXPECT_EQ(curl_easy_perform(curl_.get()), CURLE_OK) << url;
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
        fetched.contentType = HeaderValue(head, "Content-Type: ");
        fetched.setCookie = HeaderValue(head, "Set-Cookie: ");
        return fetched;
    }

    static std::string HeaderValue(const std::string& head, const std::string& prefix)
    {
        std::size_t at = head.find("\r\n" + prefix);
        if (at == std::string::npos)
            return {};
        at += 2 + prefix.size();
        return head.substr(at, head.find("\r\n", at) - at);
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
};

// What a lazy pattern "prefix(.*?)suffix" on one line would capture.
std::optional<std::string> Between(const std::string& text, std::string_view prefix, std::string_view suffix)
{
    std::size_t start = text.find(prefix);
    if (start == std::string::npos)
        return std::nullopt;
    start += prefix.size();
    std::size_t end = text.find(suffix, start);
    if (end == std::string::npos || text.find('\n', start) < end)
        return std::nullopt;
    return text.substr(start, end - start);
}

TEST(FakeFileHost, SharePageHoldsWhatTheToolReads)
{
    StandInHost host;
    FakeFileHost files(host);
    SampleShare other{"777", "a b.txt", "3 KB", "k%y", "http://127.0.0.1/dl/a"};
    files.addShare(SampleShare{});
    files.addShare(other);

    Browser browser;
    for (const SampleShare& share : {SampleShare{}, other}) {
        SCOPED_TRACE(share.fileId);
        Fetched page = browser.get(files.shareUrl(share.fileId));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("\n<meta name=\"description\" content=\"" + share.fileName +
                                 " 免费高速下载，文件大小：" + share.fileSize + "，文件上传于2026-12-01\" />\n"),
                  std::string::npos);
        EXPECT_NE(page.body.find("\n<input type=\"hidden\" name=\"hash_key\" value=\"" + share.hashKey + "\"/>\n"),
                  std::string::npos);
        EXPECT_EQ(Between(page.body, "\"hash_key\" value=\"", "\"/>"), share.hashKey);
    }
    EXPECT_EQ(browser.get(files.shareUrl("404404")).status, 404);
}

TEST(FakeFileHost, ImageIsAPngAndOpensASession)
{
    StandInHost host;
    FakeFileHost files(host, 7u);
    Browser browser;

    Fetched first = browser.get(host.url("/randcodeV2.php?fid=12345678&rand=0.25"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.contentType, "image/png");
    ASSERT_GE(first.body.size(), 24u);
    EXPECT_EQ(first.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(first.body.substr(16, 8), std::string("\0\0\0\x50\0\0\0\x1e", 8)) << "80 by 30";

    ASSERT_TRUE(first.setCookie.starts_with("PHPSESSID="));
    ASSERT_TRUE(first.setCookie.ends_with("; path=/"));
    std::string session = first.setCookie.substr(10, first.setCookie.size() - 10 - 8);
    std::string code = files.codeForSession(session);
    EXPECT_EQ(code, files.lastIssuedCode());
    EXPECT_EQ(code.size(), 4u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    // The same session asks again: no new cookie, a fresh code for the session.
    Fetched second = browser.get(host.url("/randcodeV2.php?fid=12345678&rand=0.5"));
    EXPECT_EQ(second.setCookie, "");
    EXPECT_EQ(files.codeForSession(session), files.lastIssuedCode());
    EXPECT_EQ(files.codeForSession("never-issued"), "");
}

struct LoginCase {
    const char* name;
    bool withSession;
    bool rightCode;
    std::string fileId;
    std::string hashKey;  // as sent, percent-encoded
    bool answersLinks;
};

TEST(FakeFileHost, GuestFormAnswersLinksOnlyForTheRightCode)
{
    const std::vector<LoginCase> cases = {
        {"right code", true, true, "12345678", "3f2a9c", true},
        {"escaped values", true, true, "1234%35678", "3f%32a9c", true},
        {"wrong code", true, false, "12345678", "3f2a9c", false},
        {"no session", false, true, "12345678", "3f2a9c", false},
        {"wrong hash key", true, true, "12345678", "3f2a9d", false},
        {"unknown file", true, true, "87654321", "3f2a9c", false},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandInHost host;
        FakeFileHost files(host);
        files.addShare(SampleShare{});
        Browser browser;
        browser.get(host.url("/randcodeV2.php?fid=12345678&rand=1"));
        std::string code = files.lastIssuedCode();
        if (!c.rightCode)
            code = code == "0000" ? "0001" : "0000";

        Browser stranger;
        Fetched answer =
            (c.withSession ? browser : stranger)
                .post(host.url("/guest_loginV2.php"), "file_id=" + c.fileId + "&hash_key=" + c.hashKey +
                                                          "&randcode=" + code + "&Comfirm.x=185&Comfirm.y=21");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
        auto local = Between(answer.body, "\"local\" href=\"", "\"");
        auto thunder = Between(answer.body, "thunderHref=\"", "\">迅雷");
        auto flashget = Between(answer.body, "fg=\"", "\">快车");
        if (c.answersLinks) {
            // Base64 of "http://127.0.0.1/dl/示例文件.zip" and of its wrapped forms.
            EXPECT_EQ(local, "aHR0cDovLzEyNy4wLjAuMS9kbC/npLrkvovmlofku7Yuemlw");
            EXPECT_EQ(thunder, "thunder://QUFodHRwOi8vMTI3LjAuMC4xL2RsL+ekuuS+i+aWh+S7ti56aXBaWg==");
            ASSERT_TRUE(flashget);
            EXPECT_TRUE(flashget->starts_with(
                "flashget://W0ZMQVNIR0VUXWh0dHA6Ly8xMjcuMC4wLjEvZGwv56S65L6L5paH5Lu2LnppcFtGTEFTSEdFVF0=&"));
        } else {
            EXPECT_FALSE(local || thunder || flashget) << answer.body;
        }
    }
}

TEST(FakeFileHost, Base64PadsShortGroups)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (const auto& [bytes, encoded] : cases)
        EXPECT_EQ(Base64(bytes), encoded);
}

}  // namespace
}  // namespace quellbrook::standin
