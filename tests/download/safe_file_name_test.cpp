#include "cli/download/safe_file_name.h"

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow/utf8.h"

namespace quellbrook::download {
namespace {

std::string Repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

constexpr std::string_view kAddress = "http://127.0.0.1:8080/dl/file.bin?sign=1#top";

struct NameCase {
    const char* label;
    std::string serverName;
    std::string address;
    std::string expected;
};

// The case's name, not its bytes, in ctest's list and in a failure.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SafeFileNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileNameCases, GivesTheExpectedName)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(SafeFileName(c.serverName, c.address), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, SafeFileNameCases,
    ::testing::Values(
        NameCase{"plain", "示例文件.zip", std::string(kAddress), "示例文件.zip"},
        NameCase{"parent_path", "../../x", std::string(kAddress), "x"},
        NameCase{"absolute_path", "/etc/passwd", std::string(kAddress), "etcpasswd"},
        NameCase{"separator", "a/b", std::string(kAddress), "ab"},
        NameCase{"backslash", "..\\..\\a\\b.txt", std::string(kAddress), "ab.txt"},
        NameCase{"dot_dot", "..", std::string(kAddress), "file.bin"},
        NameCase{"dot", ".", std::string(kAddress), "file.bin"},
        NameCase{"only_dots_and_blanks", " . .. . ", std::string(kAddress), "file.bin"},
        NameCase{"empty", "", std::string(kAddress), "file.bin"},
        NameCase{"chinese_300_bytes", Repeat("文", 100), std::string(kAddress), Repeat("文", 85)},
        NameCase{"chinese_300_bytes_with_extension", Repeat("文", 100) + ".zip", std::string(kAddress),
                 Repeat("文", 83) + ".zip"},
        NameCase{"control_characters",
                 "a\x1b[31mb\x07\tc\x7f\xc2\x9b"
                 "d\r\n.txt",
                 std::string(kAddress), "a[31mbcd.txt"},
        NameCase{"nul_inside", std::string("a\0b.txt", 7), std::string(kAddress), "ab.txt"},
        NameCase{"only_controls", "\x01\x02\x1b", std::string(kAddress), "file.bin"},
        NameCase{"blanks_and_dots_at_ends", "  .hidden name.txt. . \xe3\x80\x80", std::string(kAddress),
                 "hidden name.txt"},
        NameCase{"right_to_left_override", "photo\u202Egpj.exe", std::string(kAddress), "photogpj.exe"},
        NameCase{"line_separator", "a\u2028b", std::string(kAddress), "ab"},
        NameCase{"byte_order_mark", "\uFEFFreport\u200B.pdf", std::string(kAddress), "report.pdf"},
        NameCase{"invalid_utf8",
                 "\xff\xfe"
                 "abc\xc0\xaf.txt",
                 std::string(kAddress),
                 "\uFFFD\uFFFD"
                 "abc\uFFFD\uFFFD.txt"},
        NameCase{"cut_utf8_sequence", "abc\xe6\x96", std::string(kAddress), "abc\uFFFD\uFFFD"},
        NameCase{"address_segment_percent_decoded", "", "http://h/dl/%E7%A4%BA%E4%BE%8B.zip?x=1", "示例.zip"},
        NameCase{"address_segment_with_encoded_separator", "", "http://h/dl/..%2F..%2Fx", "x"},
        NameCase{"address_segment_dot_dot", "..", "http://h/dl/%2e%2E", "download"},
        NameCase{"address_ends_with_slash", "", "http://h/dl/", "download"},
        NameCase{"address_without_path", "", "http://h", "download"},
        NameCase{"address_not_an_address", "", "not an address", "download"},
        // What Windows refuses or takes for something else, refused on every system.
        NameCase{"windows_forbidden_characters", "a<b>c:d\"e|f?g*h.txt", std::string(kAddress), "abcdefgh.txt"},
        NameCase{"alternate_stream", "report.pdf:Zone.Identifier", std::string(kAddress), "report.pdfZone.Identifier"},
        NameCase{"device_name", "CON", std::string(kAddress), "_CON"},
        NameCase{"device_name_with_extension", "NUL.txt", std::string(kAddress), "_NUL.txt"},
        NameCase{"device_name_any_case_two_extensions", "com1.tar.gz", std::string(kAddress), "_com1.tar.gz"},
        NameCase{"device_name_blank_before_dot", "lpt9 .log", std::string(kAddress), "_lpt9 .log"},
        NameCase{"device_name_superscript_digit", "COM\u00B9.txt", std::string(kAddress), "_COM\u00B9.txt"},
        NameCase{"console_device", "CONOUT$.txt", std::string(kAddress), "_CONOUT$.txt"},
        NameCase{"device_name_from_the_address", "", "http://h/dl/aux.zip", "_aux.zip"},
        NameCase{"device_name_after_cleaning", "P<R>N.doc", std::string(kAddress), "_PRN.doc"},
        NameCase{"not_a_device_name", "CONSOLE.txt", std::string(kAddress), "CONSOLE.txt"},
        NameCase{"not_a_device_number", "COM10.txt", std::string(kAddress), "COM10.txt"},
        NameCase{"device_name_inside", "my NUL.txt", std::string(kAddress), "my NUL.txt"},
        NameCase{"trailing_dots_and_blanks", "notes.txt . .", std::string(kAddress), "notes.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(FitFileName, KeepsTheExtensionAndCutsAtACharacterBoundary)
{
    const std::string name = Repeat("文", 100) + ".tar";
    const std::string fitted = FitFileName(name, 250);
    EXPECT_EQ(fitted, Repeat("文", 82) + ".tar");  // 246 + 4 bytes; a 247th byte would split a character
    EXPECT_EQ(FitFileName("short.txt", 250), "short.txt");
    // An "extension" too long to be one is cut as part of the name.
    const std::string longTail = "a." + Repeat("b", 300);
    EXPECT_EQ(FitFileName(longTail, 250), "a." + Repeat("b", 248));
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtensionWithinTheLimit)
{
    EXPECT_EQ(NumberedFileName("archive.tar", 2, 250), "archive (2).tar");
    EXPECT_EQ(NumberedFileName("README", 1, 250), "README (1)");
    const std::string numbered = NumberedFileName(Repeat("文", 100) + ".zip", 12, 250);
    EXPECT_LE(numbered.size(), 250u);
    EXPECT_TRUE(numbered.ends_with(" (12).zip"));
    EXPECT_TRUE(IsValidUtf8(numbered));
}

// Whatever bytes the server sends, the name is one safe path component.
TEST(SafeFileName, HoldsForAnyInput)
{
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             ".",
                                             "..",
                                             "/",
                                             "\\",
                                             " ",
                                             "\t",
                                             std::string(1, '\0'),
                                             "\x1b",
                                             "\x7f",
                                             "\xc2\x85",
                                             "\xc2\xa0",
                                             "文",
                                             "\xe2\x80\xae",
                                             "\xe3\x80\x80",
                                             "\xff",
                                             "\xc0\xaf",
                                             "\xed\xa0\x80",
                                             "\xf4\x90\x80\x80",
                                             "\xe6\x96",
                                             ".zip",
                                             "CON",
                                             ":",
                                             "?",
                                             "%2F",
                                             "\xf0\x9f\x98\x80"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string name;
        const int length = std::uniform_int_distribution<int>(0, round % 50 == 0 ? 200 : 12)(random);
        for (int i = 0; i < length; ++i)
            name += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        const std::string safe = SafeFileName(name, "http://h/dl/" + name);

        ASSERT_FALSE(safe.empty()) << name;
        ASSERT_LE(safe.size(), kMaxFileNameBytes) << name;
        ASSERT_NE(safe, ".");
        ASSERT_NE(safe, "..");
        ASSERT_TRUE(IsValidUtf8(safe)) << name;
        for (std::string_view rest = safe; !rest.empty();) {
            const Utf8Sequence sequence = DecodeFirstCodePoint(rest).value();
            const char32_t c = sequence.codePoint;
            ASSERT_FALSE(c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == U'/' || c == U'\\' ||
                         std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos)
                << name;
            rest.remove_prefix(sequence.length);
        }
        ASSERT_NE(safe.front(), '.');
        ASSERT_NE(safe.front(), ' ');
        ASSERT_NE(safe.back(), '.');
        ASSERT_NE(safe.back(), ' ');
    }
}

}  // namespace
}  // namespace quellbrook::download
