// quellbrook-cli in the user's language, through its real executable: Chinese under a zh_CN
// locale, English under any other, and what scripts read the same under both. Also the catalog's
// translations keep every placeholder of their English (msgfmt --check sees to the rest).
#include <locale.h>
#include <clocale>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/translation.h"
#include "cli_process.h"
#include "stand_in_cli_test.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {
namespace {

// The run's locale alone decides, whatever the environment the tests run in has set.
std::map<std::string, std::string> Locale(const std::string& name, const TemporaryDirectory& tmp,
                                          const std::string& language = {})
{
    std::map<std::string, std::string> environment = {
        {"LC_ALL", name}, {"LC_MESSAGES", name}, {"LANG", name}, {"TMPDIR", tmp.path()}};
    if (!language.empty())
        environment["LANGUAGE"] = language;
    return environment;
}

bool LocaleExists(const char* name)
{
    locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
    if (locale == nullptr)
        return false;
    ::freelocale(locale);
    return true;
}

class CliLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LocaleExists("zh_CN.UTF-8")) << "the zh_CN.UTF-8 locale is missing: tools/install-deps.sh makes it";
    }
    TemporaryDirectory tmp_;
};

struct LanguageCase {
    const char* locale;
    const char* language;  // GNU gettext's LANGUAGE list, empty for none
    const char* expected;
};

TEST_F(CliLanguageTest, AUsageErrorSpeaksTheLocalesLanguage)
{
    const std::vector<LanguageCase> cases = {
        {"zh_CN.UTF-8", "", "--server ftp://127.0.0.1: 协议必须是 http 或 https\n"},
        {"C.UTF-8", "", "--server ftp://127.0.0.1: the scheme must be http or https\n"},
        {"C", "", "--server ftp://127.0.0.1: the scheme must be http or https\n"},
        // The locale decides, not gettext's LANGUAGE list.
        {"C.UTF-8", "zh_CN", "--server ftp://127.0.0.1: the scheme must be http or https\n"},
        {"zh_CN.UTF-8", "en_US:en", "--server ftp://127.0.0.1: 协议必须是 http 或 https\n"},
        // A locale the system lacks is C.
        {"de_DE.UTF-8", "", "--server ftp://127.0.0.1: the scheme must be http or https\n"},
    };
    for (const LanguageCase& c : cases) {
        const CliResult result =
            RunCli({"--server", "ftp://127.0.0.1", "http://127.0.0.1:1/file/1"}, Locale(c.locale, tmp_, c.language));
        EXPECT_EQ(result.status, 2) << c.locale;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.locale << ":\n" << result.err;
    }
}

// The option parser's refusals and the checks' words are the tool's own, in one language: never
// CLI11's English, nor an English phrase inside a Chinese sentence.
TEST_F(CliLanguageTest, EveryUsageErrorSpeaksOneLanguage)
{
    const std::string share = "http://share.example/file/1";
    struct Case {
        std::vector<std::string> arguments;
        const char* chinese;
        const char* english;
    };
    const std::vector<Case> cases = {
        {{"--frobnicate", share}, "未知选项 --frobnicate\n", "unknown option --frobnicate\n"},
        {{"--code", "1", share, "--jobs"}, "--jobs 需要一个值\n", "--jobs needs a value\n"},
        {{"--code", "1", "--code", "2", share}, "--code 给了不止一次\n", "--code is given more than once\n"},
        {{"--download=x", "--code", "1", share},
         "--download 是开关，不带值\n",
         "--download is a switch and takes no value\n"},
        {{"--jobs", "0", "--code", "1", share}, "--jobs 0 超出范围", "--jobs 0 is out of range: give 1 to 64"},
        {{"--jobs", "many", "--code", "1", share}, "--jobs many 不是数字", "--jobs many is not a number"},
        {{"--code", "1", "--download", "-d", "/nonexistent/dir", share},
         "下载目录 /nonexistent/dir：不存在\n",
         "The download directory /nonexistent/dir does not exist\n"},
        {{"--code", "1", "--download", "-d", "/dev/null", share},
         "下载目录 /dev/null：不是目录\n",
         "The download directory /dev/null is not a directory\n"},
        {{"--code", "1", "not-a-url"},
         "分享地址 not-a-url：缺少协议：请在前面写上 http:// 或 https://\n",
         "share address not-a-url: there is no scheme: write http:// or https:// in front\n"},
        {{"--info", "--code", "1", share},
         "--code 不能与 --info 同时使用：--info 只读取分享页面",
         "--code does not go with --info, which reads the share pages only"},
        {{"--code", "1", "--aria2", "--aria2-rpc", "http://127.0.0.1:6800", share},
         "--aria2-rpc http://127.0.0.1:6800：其路径不是 /jsonrpc；aria2 的 RPC 地址形如",
         "--aria2-rpc http://127.0.0.1:6800: its path is not /jsonrpc; aria2's RPC address looks like"},
        {{"--code", "1", "--download", "-o", "../x", share},
         "-o ../x 不是下载目录中单纯、安全的文件名；x 才是",
         "-o ../x is not a plain, safe file name for the download directory; x would be one"},
    };
    // CLI11's words and the checks' English phrases.
    const std::regex english(R"(\b(required|expected|convert|missing|readable|exist|directory|range|number|path)\b)");
    for (const Case& c : cases) {
        const CliResult chinese = RunCli(c.arguments, Locale("zh_CN.UTF-8", tmp_));
        const CliResult inEnglish = RunCli(c.arguments, Locale("C.UTF-8", tmp_));
        EXPECT_EQ(chinese.status, 2) << c.english;
        EXPECT_EQ(inEnglish.status, 2) << c.english;
        EXPECT_NE(chinese.err.find(std::string("quellbrook-cli: ") + c.chinese), std::string::npos) << chinese.err;
        EXPECT_NE(inEnglish.err.find(std::string("quellbrook-cli: ") + c.english), std::string::npos) << inEnglish.err;
        EXPECT_FALSE(std::regex_search(chinese.err, english)) << chinese.err;
    }
}

TEST_F(CliLanguageTest, TheSystemsOwnWordsSpeakTheLocalesLanguageInUtf8)
{
    // The C library's words for the failure, in the run's language; never the question marks that
    // a conversion to the C locale's ASCII leaves of Chinese.
    const std::vector<LanguageCase> cases = {
        {"zh_CN.UTF-8", "", "无法读取 /nonexistent/list：没有那个文件或目录\n"},
        {"C.UTF-8", "", "Cannot read /nonexistent/list: No such file or directory\n"},
        {"C", "zh_CN", "Cannot read /nonexistent/list: No such file or directory\n"},
    };
    for (const LanguageCase& c : cases) {
        const CliResult result = RunCli({"--input", "/nonexistent/list"}, Locale(c.locale, tmp_, c.language));
        EXPECT_EQ(result.status, 2) << c.locale;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.locale << ":\n" << result.err;
        EXPECT_EQ(result.err.find('?'), std::string::npos) << c.locale << ":\n" << result.err;
    }
}

TEST_F(CliLanguageTest, HelpSpeaksTheLocalesLanguage)
{
    const CliResult chinese = RunCli({"--help"}, Locale("zh_CN.UTF-8", tmp_));
    const CliResult english = RunCli({"--help"}, Locale("C.UTF-8", tmp_));

    EXPECT_EQ(chinese.status, 0);
    EXPECT_NE(chinese.out.find("分享页面的地址"), std::string::npos) << chinese.out;
    EXPECT_EQ(chinese.out.find("Addresses of share pages"), std::string::npos) << chinese.out;
    EXPECT_NE(english.out.find("Addresses of share pages"), std::string::npos) << english.out;
    // The footer too: the exit statuses, the environment, the config file and the manual.
    for (const char* english_words : {"Exit status", "Environment:", "Config file:", "See quellbrook-cli(1)."})
        EXPECT_EQ(chinese.out.find(english_words), std::string::npos) << english_words << "\n" << chinese.out;
    for (const char* chinese_words : {"退出状态", "环境变量", "配置文件：", "参见 quellbrook-cli(1)。"})
        EXPECT_NE(chinese.out.find(chinese_words), std::string::npos) << chinese_words;
    // The options themselves are the same words in every language.
    for (const char* option : {"--json", "--code", "--server", "--tries"}) {
        EXPECT_NE(chinese.out.find(option), std::string::npos) << option;
        EXPECT_NE(english.out.find(option), std::string::npos) << option;
    }
}

class CliLanguageRunTest : public StandInCliTest {
protected:
    CliLanguageRunTest() { fake_.addShare(share_); }
    void SetUp() override { ASSERT_TRUE(LocaleExists("zh_CN.UTF-8")) << "tools/install-deps.sh makes it"; }
    std::map<std::string, std::string> In(const std::string& locale) const { return Locale(locale, tmp_); }
    standin::SampleShare share_;
};

TEST_F(CliLanguageRunTest, AShareThatFailsSaysSoInTheLocalesLanguageButNotInItsKind)
{
    // Every picture shows 1111, so the code given is refused.
    fake_.fixCode("1111");
    std::map<std::string, nlohmann::json> answers;
    for (const char* locale : {"zh_CN.UTF-8", "C.UTF-8"}) {
        const CliResult result =
            RunCli({"--json", "--tries", "1", "--code", "0000", "--server", host_.url(), Url(share_)}, In(locale));
        EXPECT_EQ(result.status, 1) << locale << result.err;
        answers[locale] = nlohmann::json::parse(result.out);
    }
    nlohmann::json chinese = answers["zh_CN.UTF-8"];
    nlohmann::json english = answers["C.UTF-8"];
    ASSERT_TRUE(chinese.contains("error")) << chinese.dump();
    EXPECT_EQ(chinese["error"]["kind"], "no_link");
    EXPECT_EQ(chinese["error"]["message"], "试了 1 个验证码仍没有下载地址（文件主机不接受验证码）");
    EXPECT_EQ(english["error"]["message"], "No download address after 1 code (the file host did not accept the code)");
    chinese["error"].erase("message");
    english["error"].erase("message");
    EXPECT_EQ(chinese, english);
}

TEST_F(CliLanguageRunTest, APageThatIsNoShareSaysSoInTheLocalesLanguage)
{
    // The window's status text for it is Chinese everywhere; the command line's follows the locale.
    host_.on("/file/2003",
             [](const auto&) { return standin::Reply::Html("<html><body>nothing to see</body></html>"); });
    const std::string unrecognised = host_.url("/file/2003");
    const std::vector<LanguageCase> cases = {
        {"zh_CN.UTF-8", "", "分析失败：该地址不是城通网盘的分享页面"},
        {"C.UTF-8", "", "The address is not a share page of the file host"},
        {"C", "", "The address is not a share page of the file host"},
    };
    for (const LanguageCase& c : cases) {
        const CliResult result = RunCli({"--json", "--code", "1", "--server", host_.url(), unrecognised}, In(c.locale));
        EXPECT_EQ(result.status, 1) << c.locale << result.err;
        const nlohmann::json answer = nlohmann::json::parse(result.out);
        EXPECT_EQ(answer["error"]["kind"], "not_recognised") << c.locale;
        EXPECT_EQ(answer["error"]["message"], c.expected) << c.locale;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.locale << ":\n" << result.err;
    }
}

TEST_F(CliLanguageRunTest, TheRequestsOwnFailuresSpeakTheLocalesLanguage)
{
    // These come from the shared request code, which writes English and leaves the rest to the front end.
    host_.on("/file/lengths", [](const auto&) {
        return standin::Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello");
    });
    struct RequestCase {
        std::string address;
        const char* chinese;
        const char* english;
    };
    const std::vector<RequestCase> cases = {
        {host_.url("/file/lengths"), "服务器声明了两个不同的长度：5 字节和 6 字节",
         "The server announced two different lengths: 5 and 6 bytes"},
        // libcurl's own words stay as it says them, inside a sentence of the locale's language.
        {"http://127.0.0.1:1/file/1", "请求失败：", "The request failed: "},
    };
    for (const RequestCase& c : cases) {
        for (const auto& [locale, expected] : {std::pair{"zh_CN.UTF-8", c.chinese}, std::pair{"C.UTF-8", c.english}}) {
            const CliResult result = RunCli({"--json", "--code", "1", "--server", host_.url(), c.address}, In(locale));
            EXPECT_EQ(result.status, 1) << locale << result.err;
            const nlohmann::json answer = nlohmann::json::parse(result.out);
            EXPECT_NE(answer["error"]["message"].get<std::string>().find(expected), std::string::npos)
                << locale << ": " << answer.dump();
            EXPECT_NE(result.err.find(expected), std::string::npos) << locale << ":\n" << result.err;
        }
    }
}

TEST_F(CliLanguageRunTest, TheResultsAreLabelledAsInTheWindowInEveryLanguage)
{
    fake_.fixCode("4821");
    const std::vector<std::string> arguments = {"--code", "4821", "--server", host_.url(), Url(share_)};

    const CliResult chinese = RunCli(arguments, In("zh_CN.UTF-8"));
    const CliResult english = RunCli(arguments, In("C.UTF-8"));

    ASSERT_EQ(chinese.status, 0) << chinese.err;
    EXPECT_EQ(chinese.out, english.out);
    EXPECT_NE(chinese.out.find("普通下载地址：" + share_.plainAddress + "\n"), std::string::npos) << chinese.out;
}

// ---- the catalog -------------------------------------------------------------------------------

struct CatalogEntry {
    std::vector<std::string> english;       // msgid, and msgid_plural when there is one
    std::vector<std::string> translations;  // msgstr, or msgstr[0] ...
};

// The entries of a .po file, header left out: each keyword's quoted string and the quoted lines
// that continue it, joined, with the escapes left as written.
std::vector<CatalogEntry> ReadCatalog(const std::string& path)
{
    std::ifstream in(path);
    std::vector<CatalogEntry> entries;
    std::string* current = nullptr;
    const std::regex keyword(R"re(^(msgid|msgid_plural|msgstr(\[\d+\])?) "(.*)"$)re");
    const std::regex continuation(R"re(^"(.*)"$)re");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, keyword)) {
            const std::string name = match[1];
            if (name == "msgid")
                entries.emplace_back();
            std::vector<std::string>& side =
                name.starts_with("msgid") ? entries.back().english : entries.back().translations;
            side.push_back(match[3]);
            current = &side.back();
        } else if (current != nullptr && std::regex_match(line, match, continuation)) {
            *current += match[1];
        } else {
            current = nullptr;
        }
    }
    if (!entries.empty() && entries.front().english == std::vector<std::string>{""})
        entries.erase(entries.begin());
    return entries;
}

std::multiset<std::string> Placeholders(const std::string& text)
{
    std::multiset<std::string> found;
    const std::regex placeholder(R"(\{[1-9]\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

TEST(Catalog, EveryTranslationKeepsItsPlaceholders)
{
    const std::vector<CatalogEntry> entries = ReadCatalog(QUELLBROOK_SOURCE_DIR "/po/zh_CN.po");
    ASSERT_FALSE(entries.empty());
    for (const CatalogEntry& entry : entries) {
        ASSERT_FALSE(entry.translations.empty()) << entry.english.front();
        for (const std::string& translation : entry.translations) {
            EXPECT_FALSE(translation.empty()) << entry.english.front();
            // Chinese has one plural form; its placeholders are the plural's, a superset of the singular's.
            const std::string& english = entry.english.back();
            EXPECT_EQ(Placeholders(translation), Placeholders(english)) << english << " -> " << translation;
        }
    }
}

}  // namespace
}  // namespace quellbrook::testing_support
