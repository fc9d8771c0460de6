// The command line's text rules on their own: what reaches a terminal, what --server accepts,
// what the JSON writer does with bytes a server sent, how an argument is quoted for a Windows
// command line, and that the terminal, file names and the
// window's opener agree on which characters are invisible.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli_failure.h"
#include "cli/download/safe_file_name.h"
#include "cli/share_report.h"
#include "cli/typed_address.h"
#include "cli/visible_text.h"
#include "cli/windows_argument.h"
#include "ui/openable_address.h"
#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// One row for VisibleText: `text` is the raw bytes handed in, `shown` is the exact string expected
// back, and `name` labels the row in test names.
struct VisibleCase {
    const char* name;
    std::string text;
    std::string shown;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each instantiated row reaches the test body through GetParam.
class VisibleTextTest : public ::testing::TestWithParam<VisibleCase> {};

// The comparison is byte for byte, so a single extra or missing escape fails the row.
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
                      VisibleCase{"ByteOrderMark", "\xef\xbb\xbfname", "\\ufeffname"},
                      VisibleCase{"ZeroWidthSpace", "pay\xe2\x80\x8bpal", "pay\\u200bpal"},
                      VisibleCase{"TagLetter", "a\xf3\xa0\x81\x81", "a\\U000e0041"},
                      VisibleCase{"BlanksStay", "a\u00a0b\u3000c", "a\u00a0b\u3000c"},
                      VisibleCase{"Backslash", "a\\x1b", "a\\\\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sweeps every single byte, then well-formed C1 and line-separator sequences, and checks that no
// byte a terminal acts on comes out raw.
TEST(VisibleTextTest, LeavesNoByteATerminalActsOn)
{
    // Holds all 256 byte values in order, so most bytes from 0x80 up stand alone or in broken
    // sequences and must be escaped one by one.
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    // Appends U+0080, U+009F and U+2028 as valid UTF-8, so escaping is also checked on well-formed
    // characters and not only on stray bytes.
    every += "\xc2\x80\xc2\x9f\xe2\x80\xa8";
    // The loop checks only C0 bytes and DEL; a C1 introducer hides in two bytes that are harmless
    // alone, so it gets the separate search below.
    for (const char c : VisibleText(every)) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << static_cast<int>(byte);
    }
    // Searches a second call's output for the two-byte UTF-8 form of U+009B, which must not
    // survive whole.
    EXPECT_EQ(VisibleText(every).find("\xc2\x9b"), std::string::npos);
}

// Encodes one code point with AppendUtf8 into a fresh string, e.g. U+00E9 gives two bytes, U+6587
// three and U+1F600 four.
std::string Utf8Of(char32_t c)
{
    std::string bytes;
    AppendUtf8(bytes, c);
    return bytes;
}

// One code point and how the three views must treat it. No row sets both flags: a blank is kept by
// the terminal and inside a file name, yet refused by the opener.
struct InvisibleCase {
    const char* name;
    char32_t c;
    bool invisible;  // else shown as it is; a blank is shown but never opened
    bool blank;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const InvisibleCase& c, std::ostream* os) { *os << c.name; }

// Stateless fixture: the row comes from GetParam.
class InvisibleAgreement : public ::testing::TestWithParam<InvisibleCase> {};

// The terminal escapes exactly what a file name drops, and the opener refuses both.
TEST_P(InvisibleAgreement, TerminalFileNameAndOpenerAgree)
{
    const InvisibleCase& c = GetParam();
    const std::string bytes = Utf8Of(c.c);
    // Sixteen bytes fit the longest form, a backslash, U and eight hex digits plus the terminating
    // NUL (11 bytes).
    char escape[16];
    std::snprintf(escape, sizeof escape,
                  c.c < 0x80     ? "\\x%02x"
                  : c.c > 0xFFFF ? "\\U%08x"
                                 : "\\u%04x",
                  static_cast<unsigned>(c.c));

    // The character sits between two letters, so the test sees it inside text and not at an edge.
    EXPECT_EQ(VisibleText("a" + bytes + "b"), c.invisible ? "a" + std::string(escape) + "b" : "a" + bytes + "b");
    // An empty second argument is passed. An invisible character is removed outright, e.g. a,
    // U+200B, b.txt gives ab.txt, while a blank inside a name is kept.
    EXPECT_EQ(download::SafeFileName("a" + bytes + "b.txt", ""), c.invisible ? "ab.txt" : "a" + bytes + "b.txt");
    // A copy at each end must go for both invisibles and blanks: a blank is kept inside a name
    // (above) but not at its start or end.
    if (c.invisible || c.blank) {
        EXPECT_EQ(download::SafeFileName(bytes + "ab.txt" + bytes, ""), "ab.txt");
    }
    // Only a character that is neither invisible nor blank may appear in an address the opener
    // will open.
    EXPECT_EQ(IsOpenableUtf8Address("http://example.test/a" + bytes + "b"), !c.invisible && !c.blank);
}

// Invisible rows span C0, DEL, C1, soft hyphen, joiners, direction marks and isolates, fillers,
// variation selectors and tags. Three space characters are the blanks. The last six rows,
// including a combining accent and U+FFFD, are shown as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, InvisibleAgreement,
    ::testing::Values(
        InvisibleCase{"Nul", U'\0', true, false}, InvisibleCase{"Escape", U'\x1B', true, false},
        InvisibleCase{"Delete", U'\x7F', true, false}, InvisibleCase{"NextLine", U'\u0085', true, false},
        InvisibleCase{"C1Csi", U'\u009B', true, false}, InvisibleCase{"SoftHyphen", U'\u00AD', true, false},
        InvisibleCase{"CombiningGraphemeJoiner", U'\u034F', true, false},
        InvisibleCase{"ArabicLetterMark", U'\u061C', true, false},
        InvisibleCase{"MongolianVowelSeparator", U'\u180E', true, false},
        InvisibleCase{"ZeroWidthSpace", U'\u200B', true, false},
        InvisibleCase{"ZeroWidthJoiner", U'\u200D', true, false},
        InvisibleCase{"RightToLeftMark", U'\u200F', true, false},
        InvisibleCase{"LineSeparator", U'\u2028', true, false},
        InvisibleCase{"RightToLeftOverride", U'\u202E', true, false},
        InvisibleCase{"WordJoiner", U'\u2060', true, false}, InvisibleCase{"Isolate", U'\u2066', true, false},
        InvisibleCase{"HangulFiller", U'\u3164', true, false},
        InvisibleCase{"VariationSelector", U'\uFE0F', true, false},
        InvisibleCase{"ByteOrderMark", U'\uFEFF', true, false},
        InvisibleCase{"InterlinearAnnotation", U'\uFFF9', true, false},
        InvisibleCase{"MusicalFormat", U'\U0001D173', true, false},
        InvisibleCase{"TagLetter", U'\U000E0041', true, false},
        InvisibleCase{"VariationSelector17", U'\U000E0100', true, false},
        InvisibleCase{"NoBreakSpace", U'\u00A0', false, true}, InvisibleCase{"EmQuad", U'\u2001', false, true},
        InvisibleCase{"IdeographicSpace", U'\u3000', false, true}, InvisibleCase{"Letter", U'x', false, false},
        InvisibleCase{"Accented", U'\u00E9', false, false}, InvisibleCase{"CombiningAccent", U'\u0301', false, false},
        InvisibleCase{"Ideograph", U'\u6587', false, false},
        InvisibleCase{"ReplacementCharacter", U'\uFFFD', false, false},
        InvisibleCase{"Emoji", U'\U0001F600', false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Beyond the table, every code point: what the terminal escapes, a file name drops.
TEST(InvisibleAgreement, EveryCodePointIsEscapedExactlyWhenItIsDropped)
{
    // Covers every Unicode scalar value, so the table above cannot fall out of step with
    // IsInvisible for code points it leaves out.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || std::u32string_view(U"\\/.<>:\"|?*").find(c) != std::u32string_view::npos)
            continue;  // no UTF-8 form, or a sign with a rule of its own (safe_file_name_test)
        // Escaping is detected only as output that differs from input. A backslash, which
        // VisibleText doubles, would count as escaped, which is one reason the skipped signs
        // include it.
        const std::string text = "a" + Utf8Of(c) + "b";
        const bool escaped = VisibleText(text) != text;
        // Dropped means SafeFileName returns exactly ab; a kept blank gives a three-character name
        // and so counts as kept.
        const bool dropped = download::SafeFileName(text, "") == "ab";
        // The terminal, the file name and IsInvisible must all agree. FAIL returns from the test,
        // so only the first disagreeing code point is reported.
        if (escaped != dropped || escaped != IsInvisible(c))
            FAIL() << std::hex << static_cast<unsigned>(c) << (escaped ? " escaped" : " shown")
                   << (dropped ? " but dropped" : " but kept");
        // Only escaped characters are checked against the opener here; blanks are covered by the
        // table test.
        if (escaped && IsOpenableUtf8Address("http://example.test/" + text))
            FAIL() << std::hex << static_cast<unsigned>(c) << " would be opened";
    }
}

// One --server spelling: `typed` as given, `accepted` the normalised form expected back.
struct ServerCase {
    const char* name;
    std::string typed;
    const char* accepted;  // nullptr: a usage error
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

// Stateless fixture: each row comes from GetParam.
class ServerAddressTest : public ::testing::TestWithParam<ServerCase> {};

// A refused row must throw CliFailure of kind Usage. An exception of another type escapes the
// catch, and gtest fails the test.
TEST_P(ServerAddressTest, AcceptsSchemeAndHostOnly)
{
    const ServerCase& c = GetParam();
    if (c.accepted) {
        EXPECT_EQ(CheckedServerAddress(c.typed), c.accepted);
        return;
    }
    // If no exception comes, ADD_FAILURE records it and the test goes on.
    try {
        CheckedServerAddress(c.typed);
        ADD_FAILURE() << c.typed << " was accepted";
    } catch (const CliFailure& failure) {
        EXPECT_EQ(failure.kind(), CliErrorKind::Usage);
    }
}

// Accepted rows are scheme, host and optional port. The scheme is lowered and one trailing slash
// dropped, while the host's case is kept (MixedCaseHost). Everything else is refused, including
// spellings a URL parser would quietly rewrite.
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
        ServerCase{"LabelStartsWithHyphen", "http://-x.example", nullptr},
        ServerCase{"MixedCaseHost", "http://Mirror.Example:80", "http://Mirror.Example:80"},
        ServerCase{"Ipv4InIpv6", "https://[::ffff:127.0.0.1]", "https://[::ffff:127.0.0.1]"},
        // Spellings libcurl reads as another, plainer address: the user is told to write that one.
        ServerCase{"OneSlash", "http:/mirror.example", nullptr},
        ServerCase{"ThreeSlashes", "http:///mirror.example", nullptr},
        ServerCase{"TwoTrailingSlashes", "http://mirror.example//", nullptr},
        ServerCase{"PercentEncodedHost", "http://%6dirror.example", nullptr},
        ServerCase{"ShortIpv4", "http://127.1", nullptr},
        ServerCase{"PortWithZeros", "http://h.example:08080", nullptr},
        ServerCase{"EmptyFragment", "http://mirror.example#", nullptr},
        ServerCase{"EmptyQuery", "http://mirror.example?", nullptr},
        ServerCase{"Ipv6Zone", "http://[fe80::1%25eth0]", nullptr},
        ServerCase{"Underscore", "http://a_b.example", nullptr},
        ServerCase{"InternationalHost", "http://\xe4\xbe\x8b.example", nullptr},
        ServerCase{"NulInside", std::string("http://a.example\0.evil", 22), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One share address and whether CheckShareAddress lets it through.
struct ShareCase {
    const char* name;
    std::string typed;
    bool accepted;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

// Stateless fixture: each row comes from GetParam.
class ShareAddressTest : public ::testing::TestWithParam<ShareCase> {};

// A share address names a web page on a server: anything else is a typo that no lookup should see.
TEST_P(ShareAddressTest, TakesWebAddressesOnServersOnly)
{
    const ShareCase& c = GetParam();
    try {
        // The second argument is the prefix put in front of a refusal's message; here it is empty.
        CheckShareAddress(c.typed, {});
        EXPECT_TRUE(c.accepted) << c.typed << " was accepted";
    } catch (const CliFailure& failure) {
        EXPECT_FALSE(c.accepted) << failure.what();
        EXPECT_EQ(failure.kind(), CliErrorKind::Usage);
    }
}

// Accepted rows need http or https and a host that is a dotted name, localhost, an IP literal or a
// decimal IPv4, with a trailing dot allowed. Single-label names, empty labels, a missing scheme,
// ftp and bad ports are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareAddressTest,
    ::testing::Values(
        ShareCase{"Plain", "http://www.400gb.com/file/12345678", true},
        ShareCase{"Https", "HTTPS://Mirror.Example:8443/file/1?x=1#top", true},
        ShareCase{"Ipv4", "http://127.0.0.1:8765/file/1", true}, ShareCase{"Ipv6", "http://[::1]:8765/file/1", true},
        ShareCase{"Localhost", "http://localhost:8765/file/1", true},
        ShareCase{"LocalhostFullName", "http://LOCALHOST./file/1", true},
        ShareCase{"FullName", "http://www.400gb.com./file/1", true},
        ShareCase{"DecimalIpv4", "http://2130706433/file/1", true},
        ShareCase{"InternationalName", "http://\xe4\xbe\x8b\xe5\xad\x90.\xe6\xb5\x8b\xe8\xaf\x95/file/1", true},
        ShareCase{"NoScheme", "not-a-url", false}, ShareCase{"NoSchemeDottedName", "www.400gb.com/file/1", false},
        ShareCase{"NoSchemeWithPort", "localhost:8765/file/1", false},
        ShareCase{"NoSchemeIpv4", "127.0.0.1:8765/file/1", false},
        ShareCase{"OneLabel", "http://not-a-url/file/1", false},
        ShareCase{"EmptyLabel", "http://www..example/file/1", false},
        ShareCase{"LeadingDot", "http://.example/file/1", false}, ShareCase{"OnlyDot", "http://./file/1", false},
        ShareCase{"Ftp", "ftp://www.400gb.com/file/1", false}, ShareCase{"NoHost", "http:///file/1", false},
        ShareCase{"PortZero", "http://www.400gb.com:0/file/1", false},
        ShareCase{"PortTooLarge", "http://www.400gb.com:65536/file/1", false},
        ShareCase{"Space", "http://www.400 gb.com/file/1", false},
        // Left to the batch, which fails that share alone (cli_hostile_run_test).
        ShareCase{"NulInside", std::string("http://a.example\0.evil/file/1", 29), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the whole message: prefix first, then the address passed through VisibleText, so ESC shows
// as \x1b, then the reason and the remedy.
TEST(ShareAddressTest, ARefusalNamesTheAddressVisiblyAndWhereItCameFrom)
{
    try {
        // The second argument is copied verbatim to the front of the message.
        CheckShareAddress("not-a-url\x1b[2J", "list.txt:4: ");
        ADD_FAILURE() << "accepted";
    } catch (const CliFailure& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            "list.txt:4: share address not-a-url\\x1b[2J: there is no scheme: write http:// or https:// in front");
    }
}

// The Microsoft C runtime's reading of one command-line argument, as its startup code parses
// argv: backslashes are literal unless a quote follows; then each pair gives one backslash, and an
// odd one out makes the quote literal, where an even count leaves it to open or close quoting.
// Stops at the first blank outside quotes; gives the argument and whether all of `line` was it.
std::pair<std::string, bool> FirstCrtArgument(std::string_view line)
{
    std::string argument;
    bool quoted = false;
    // Each pass first counts a run of backslashes, because their meaning depends on whether a
    // quote follows.
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == '\\') {
            ++backslashes;
            ++i;
        }
        // Half the backslashes are kept. E.g. three then a quote gives one backslash and a literal
        // quote; two then a quote gives one backslash, and the quote toggles quoting.
        if (i < line.size() && line[i] == '"') {
            argument.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1)
                argument += '"';
            else if (quoted && i + 1 < line.size() && line[i + 1] == '"')
                argument += line[++i];  // "" inside quotes is one quote
            else
                quoted = !quoted;
            // Steps past the quote that was just consumed or toggled.
            ++i;
            continue;
        }
        // Backslashes not followed by a quote are all literal, so a UNC path's leading pair
        // survives.
        argument.append(backslashes, '\\');
        // The line ended on backslashes, which were kept above.
        if (i == line.size())
            break;
        // A blank outside quotes ends the argument; false tells the caller that text is left over.
        if (!quoted && (line[i] == ' ' || line[i] == '\t'))
            return {argument, false};
        argument += line[i++];
    }
    // True only when the whole line was one argument, which the quoting test needs so that a
    // quoted form never splits in two.
    return {argument, true};
}

// `text` is the raw argument; `quoted` is the exact form QuoteWindowsArgument must produce.
struct QuotingCase {
    const char* name;
    std::string text;
    std::string quoted;
};

void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.name; }

// Stateless fixture: each row comes from GetParam.
class WindowsArgumentTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(WindowsArgumentTest, TheRuntimeReadsBackOneArgumentOfTheSameBytes)
{
    const std::string quoted = QuoteWindowsArgument(GetParam().text);
    EXPECT_EQ(quoted, GetParam().quoted);
    // The form must both match the table and read back as the very same bytes, consuming the whole
    // line.
    EXPECT_EQ(FirstCrtArgument(quoted), std::make_pair(GetParam().text, true));
}

// Every result is wrapped in quotes, even the empty argument and ones without blanks. Backslashes
// are doubled only before a quote or the closing quote, and signs such as & | % ! stay as they are
// inside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsArgumentTest,
    ::testing::Values(QuotingCase{"Plain", R"(C:\Temp\captcha.png)", R"("C:\Temp\captcha.png")"},
                      QuotingCase{"Empty", "", R"("")"},
                      QuotingCase{"Blanks", "C:\\My Pictures\\a\tb.png", "\"C:\\My Pictures\\a\tb.png\""},
                      QuotingCase{"TrailingBackslash", R"(C:\Temp\)", R"("C:\Temp\\")"},
                      QuotingCase{"TrailingBackslashes", R"(C:\Temp\\)", R"("C:\Temp\\\\")"},
                      QuotingCase{"Quote", R"(say "hi")", R"("say \"hi\"")"},
                      QuotingCase{"BackslashBeforeQuote", R"(a\"b)", R"("a\\\"b")"},
                      QuotingCase{"BackslashesBeforeQuote", R"(a\\"b)", R"("a\\\\\"b")"},
                      QuotingCase{"UncPath", R"(\\server\share\x.png)", R"("\\server\share\x.png")"},
                      QuotingCase{"ShellCharacters", "a&b|c<d>e^f%PATH%!x!", "\"a&b|c<d>e^f%PATH%!x!\""},
                      QuotingCase{"Chinese", "C:\\用户\\验证码.png", "\"C:\\用户\\验证码.png\""}),
    [](const ::testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.name); });

TEST(ServerAddressTest, ASpellingLibcurlReadsOtherwiseNamesThePlainOne)
{
    for (const auto& [typed, plain] :
         {std::pair{"HTTP:/mirror.example:8080/", "http://mirror.example:8080"},
          std::pair{"http://127.1", "http://127.0.0.1"}, std::pair{"http:/%33", "http://0.0.0.3"}}) {
        try {
            CheckedServerAddress(typed);
            ADD_FAILURE() << typed << " was accepted";
        } catch (const CliFailure& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "--server " + std::string(typed) + ": write it plainly, as " + plain);
        }
    }
}

TEST(ShareReportTest, JsonKeepsKeysAndSurvivesInvalidUtf8)
{
    // The file name mixes invalid bytes with an ESC sequence, and one extra entry is added, so one
    // report exercises repair, escaping and extra keys.
    ShareOutcome outcome;
    outcome.address = "http://127.0.0.1/file/1";
    outcome.fileId = "1";
    outcome.fileName = "bad\xff\xfename\x1b[2J";
    outcome.addresses.plain = "http://127.0.0.1/dl/x";
    outcome.extra.push_back({"gid", "aria2 gid: ", "2089b05ecca3d829"});

    std::string line;
    // With false, non-ASCII text may stay raw; the call must not throw on invalid UTF-8.
    ASSERT_NO_THROW(line = JsonReport(outcome, false));
    ASSERT_TRUE(line.ends_with("\n"));
    // ESC must appear only in escaped form, yet parsing gives it back (below), so the line is safe
    // to print while keeping the text.
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(line);
    // Each invalid byte becomes its own U+FFFD (EF BF BD), here two of them, and the rest is kept.
    EXPECT_EQ(parsed["fileName"], "bad\xef\xbf\xbd\xef\xbf\xbdname\x1b[2J");
    EXPECT_EQ(parsed["plain"], "http://127.0.0.1/dl/x");
    // The extra entry's first string becomes the key and its third the value.
    EXPECT_EQ(parsed["gid"], "2089b05ecca3d829");
    // Fields left empty in the outcome are left out of the JSON, not written as empty strings.
    EXPECT_FALSE(parsed.contains("thunder"));
    EXPECT_FALSE(parsed.contains("error"));

    outcome.fileName = "名\xc2\x9b";
    // With true, every byte of the line is below 0x80, yet parsing gives back the same text, a C1
    // character included.
    const std::string ascii = JsonReport(outcome, true);
    for (const char c : ascii)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(nlohmann::json::parse(ascii)["fileName"], "名\xc2\x9b");
}

// The names scripts read in the JSON "error" object and the exit statuses they test are the
// tool's interface: whichever exception carries a failure, it reaches the report under the same
// name, and a usage error alone ends the run with 2.
struct FailureKindCase {
    // Holds the exception as an exception_ptr, so rows can carry CliFailure, WorkflowError or any
    // other type.
    const char* name;
    std::exception_ptr error;
    std::string_view kind;
    int exitStatus;  // 0 where the kind is not the command line's own
};

void PrintTo(const FailureKindCase& c, std::ostream* os) { *os << c.name; }

class FailureKindTest : public ::testing::TestWithParam<FailureKindCase> {};

TEST_P(FailureKindTest, KeepsTheNameAndStatusScriptsRead)
{
    const FailureKindCase& c = GetParam();
    // FailureOf maps any exception to a kind name and its message; a plain runtime_error becomes
    // internal.
    const Failure failure = FailureOf(c.error);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, "why");
    try {
        // Rethrows so that a command-line failure can also be checked through its own kind's name
        // and exit status.
        std::rethrow_exception(c.error);
    } catch (const CliFailure& own) {
        EXPECT_EQ(CliErrorKindName(own.kind()), c.kind);
        EXPECT_EQ(ExitStatusOf(own.kind()), c.exitStatus);
    } catch (...) {
        // Exceptions other than CliFailure have no exit status here, so their rows must say 0.
        EXPECT_EQ(c.exitStatus, 0);
    }
}

// A usage error alone maps to 2, every other command-line kind to 1, and workflow and unknown
// errors keep the names scripts read.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureKindTest,
    ::testing::Values(
        FailureKindCase{"Usage", std::make_exception_ptr(CliFailure(CliErrorKind::Usage, "why")), "usage", 2},
        FailureKindCase{"NotRecognised", std::make_exception_ptr(CliFailure(CliErrorKind::NotRecognised, "why")),
                        "not_recognised", 1},
        FailureKindCase{"NoLink", std::make_exception_ptr(CliFailure(CliErrorKind::NoLink, "why")), "no_link", 1},
        FailureKindCase{"NoCode", std::make_exception_ptr(CliFailure(CliErrorKind::NoCode, "why")), "no_code", 1},
        FailureKindCase{"BadAddress", std::make_exception_ptr(CliFailure(CliErrorKind::BadAddress, "why")),
                        "bad_address", 1},
        FailureKindCase{"NoInfo", std::make_exception_ptr(CliFailure(CliErrorKind::NoInfo, "why")), "no_info", 1},
        FailureKindCase{"Cancelled", std::make_exception_ptr(WorkflowError(ErrorKind::Cancelled, "why")), "cancelled",
                        0},
        FailureKindCase{"Workflow", std::make_exception_ptr(WorkflowError(ErrorKind::Stalled, "why")), "stalled", 0},
        FailureKindCase{"Other", std::make_exception_ptr(std::runtime_error("why")), "internal", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every kind has a row of its own, and no name of the command line's is one of the workflow's.
TEST(FailureKindTableTest, EachKindHasOneRowAndItsOwnName)
{
    // RowOf must return the address of this very row, so a kind listed twice fails on its second
    // row.
    for (std::size_t i = 0; i < kCliErrorKinds.size(); ++i) {
        EXPECT_EQ(&RowOf(kCliErrorKinds[i].kind), &kCliErrorKinds[i]) << kCliErrorKinds[i].name;
        // Compares each name with all earlier rows, so every pair is checked once.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(kCliErrorKinds[i].name, kCliErrorKinds[j].name);
        // Walks every integer from 0 up to Internal's value and requires that no command-line name
        // equals a workflow kind's name.
        for (int workflow = 0; workflow <= static_cast<int>(ErrorKind::Internal); ++workflow)
            EXPECT_NE(kCliErrorKinds[i].name, ErrorKindName(static_cast<ErrorKind>(workflow)));
    }
}

}  // namespace
}  // namespace quellbrook::cli
