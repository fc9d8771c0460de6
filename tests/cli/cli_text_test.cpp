// The command line's text rules on their own: what reaches a terminal, what --server accepts,
// and what the JSON writer does with bytes a server sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

#include "cli/cli_failure.h"
#include "cli/server_address.h"
#include "cli/share_report.h"
#include "cli/visible_text.h"

namespace quellbrook::cli {
namespace {

struct VisibleCase {
    const char* name;
    std::string text;
    std::string shown;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }

class VisibleTextTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextTest, ShowsControlsAsEscapes) { EXPECT_EQ(VisibleText(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleTextTest,
    ::testing::Values(VisibleCase{"Plain", "示例文件.zip 12.5 MB", "示例文件.zip 12.5 MB"},
                      VisibleCase{"CursorMove", "a\x1b[2Jb", "a\\x1b[2Jb"},
                      VisibleCase{"WindowTitle", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
                      VisibleCase{"ClipboardWrite", "\x1b]52;c;ZWNobyBoaQ==\x1b\\", "\\x1b]52;c;ZWNobyBoaQ==\\x1b\\\\"},
                      VisibleCase{"LineBreaksAndTab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
                      VisibleCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                      VisibleCase{"C1Csi",
                                  "a\xc2\x9b"
                                  "2Jb",
                                  "a\\u009b2Jb"},
                      VisibleCase{"C1Osc",
                                  "\xc2\x9d"
                                  "0;x\xc2\x9c",
                                  "\\u009d0;x\\u009c"},
                      VisibleCase{"RawC1Byte",
                                  "a\x9b"
                                  "2J",
                                  "a\\x9b2J"},
                      VisibleCase{"InvalidUtf8", "\xff\xfe ok", "\\xff\\xfe ok"},
                      VisibleCase{"TruncatedSequence", "\xe7\xa4", "\\xe7\\xa4"},
                      VisibleCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
                      VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      VisibleCase{"PastUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      VisibleCase{"RightToLeftOverride", "evil\xe2\x80\xaegnp.exe", "evil\\u202egnp.exe"},
                      VisibleCase{"Backslash", "a\\x1b", "a\\\\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisibleTextTest, LeavesNoByteATerminalActsOn)
{
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    every += "\xc2\x80\xc2\x9f\xe2\x80\xa8";
    for (const char c : VisibleText(every)) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << static_cast<int>(byte);
    }
    EXPECT_EQ(VisibleText(every).find("\xc2\x9b"), std::string::npos);
}

struct ServerCase {
    const char* name;
    const char* typed;
    const char* accepted;  // nullptr: a usage error
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerAddressTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerAddressTest, AcceptsSchemeAndHostOnly)
{
    const ServerCase& c = GetParam();
    if (c.accepted) {
        EXPECT_EQ(CheckedServerAddress(c.typed), c.accepted);
        return;
    }
    try {
        CheckedServerAddress(c.typed);
        ADD_FAILURE() << c.typed << " was accepted";
    } catch (const CliFailure& failure) {
        EXPECT_EQ(failure.kind(), "usage");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddressTest,
    ::testing::Values(
        ServerCase{"Http", "http://www.400gb.com", "http://www.400gb.com"},
        ServerCase{"HttpsWithPort", "https://mirror.example:8443", "https://mirror.example:8443"},
        ServerCase{"UpperCaseScheme", "HTTP://127.0.0.1:8765", "http://127.0.0.1:8765"},
        ServerCase{"TrailingSlashDropped", "http://127.0.0.1/", "http://127.0.0.1"},
        ServerCase{"Ipv6", "http://[::1]:8080", "http://[::1]:8080"},
        ServerCase{"Ftp", "ftp://mirror.example", nullptr}, ServerCase{"File", "file:///etc/passwd", nullptr},
        ServerCase{"NoScheme", "mirror.example", nullptr}, ServerCase{"Path", "http://mirror.example/php", nullptr},
        ServerCase{"Query", "http://mirror.example?x=1", nullptr},
        ServerCase{"Fragment", "http://mirror.example#x", nullptr},
        ServerCase{"UserInfo", "http://user:pw@mirror.example", nullptr}, ServerCase{"EmptyHost", "http://", nullptr},
        ServerCase{"EmptyPort", "http://mirror.example:", nullptr},
        ServerCase{"PortZero", "http://mirror.example:0", nullptr},
        ServerCase{"PortTooLarge", "http://mirror.example:65536", nullptr},
        ServerCase{"PortNotNumber", "http://mirror.example:http", nullptr},
        ServerCase{"Space", "http://mirror example", nullptr},
        ServerCase{"ControlCharacter", "http://mirror.example\r\nX: y", nullptr},
        ServerCase{"UnclosedIpv6", "http://[::1", nullptr},
        ServerCase{"LabelStartsWithHyphen", "http://-x.example", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareReportTest, JsonKeepsKeysAndSurvivesInvalidUtf8)
{
    ShareOutcome outcome;
    outcome.address = "http://127.0.0.1/file/1";
    outcome.fileId = "1";
    outcome.fileName = "bad\xff\xfename\x1b[2J";
    outcome.addresses.plain = "http://127.0.0.1/dl/x";
    outcome.extra.push_back({"gid", "aria2 gid: ", "2089b05ecca3d829"});

    std::string line;
    ASSERT_NO_THROW(line = JsonReport(outcome, false));
    ASSERT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["fileName"], "bad\xef\xbf\xbd\xef\xbf\xbdname\x1b[2J");
    EXPECT_EQ(parsed["plain"], "http://127.0.0.1/dl/x");
    EXPECT_EQ(parsed["gid"], "2089b05ecca3d829");
    EXPECT_FALSE(parsed.contains("thunder"));
    EXPECT_FALSE(parsed.contains("error"));

    outcome.fileName = "名\xc2\x9b";
    const std::string ascii = JsonReport(outcome, true);
    for (const char c : ascii)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(nlohmann::json::parse(ascii)["fileName"], "名\xc2\x9b");
}

}  // namespace
}  // namespace quellbrook::cli
