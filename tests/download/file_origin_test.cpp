/*
 * Tests how the program decides whether a file's stored address and validator name an origin it
 * wrote itself, and how that origin travels in Zone.Identifier text. Two table-driven suites pass
 * labelled cases through CheckedOrigin and ParseZoneIdentifier. Each expects a FileOrigin only
 * when the case is marked ours, and that origin must equal the case's own pair. A single test
 * checks that FormatZoneIdentifier output matches the browser layout exactly and parses back to
 * the same origin.
 */
#include "cli/download/file_origin.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace quellbrook::download {
namespace {

// The address holds non-ASCII text and is still accepted, while the validator_past_ascii case
// shows that non-ASCII bytes in a validator are refused.
const std::string kAddress = "http://127.0.0.1:8080/dl/示例文件.zip";
const std::string kValidator = "\"v1\"";

// What a file's two attributes may hold, as a later run reads them.
struct AttributeCase {
    const char* label;
    std::string address;
    std::string validator;
    // True when CheckedOrigin must return a value, and that value must equal {address, validator}
    // unchanged.
    bool ours;
};

// Printing only the label keeps failure output readable, since some cases hold NUL or terminal
// escape bytes.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.label; }

class OriginAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(OriginAttributes, NameAnOriginOnlyWhenBothAreWhatThisProgramWrites)
{
    const AttributeCase& c = GetParam();
    const auto origin = CheckedOrigin(c.address, c.validator);
    // ASSERT rather than EXPECT, so a mismatch stops the test before the optional is dereferenced
    // below.
    ASSERT_EQ(origin.has_value(), c.ours);
    if (c.ours) {
        EXPECT_EQ(*origin, (FileOrigin{c.address, c.validator}));
    }
}

// The NUL case passes an explicit length of 12 so the string keeps the NUL and the trailing "b"
// instead of ending at the NUL. address_too_long is 9 bytes of prefix plus kMaxOriginBytes, and
// validator_too_long is one byte past kMaxOriginBytes.
INSTANTIATE_TEST_SUITE_P(
    Table, OriginAttributes,
    ::testing::Values(AttributeCase{"written_by_this_program", kAddress, kValidator, true},
                      AttributeCase{"date_validator", kAddress, "Wed, 16 Dec 2026 10:00:00 GMT", true},
                      AttributeCase{"no_address", "", kValidator, false},
                      AttributeCase{"no_validator", kAddress, "", false},
                      AttributeCase{"address_with_a_blank", "http://h/a b", kValidator, false},
                      AttributeCase{"address_with_a_line_break", "http://h/a\nb", kValidator, false},
                      AttributeCase{"address_with_nul", std::string("http://h/a\0b", 12), kValidator, false},
                      AttributeCase{"validator_with_escape", kAddress, "\"\x1b[2J\"", false},
                      AttributeCase{"validator_past_ascii", kAddress, "\"\xe6\x96\x87\"", false},
                      AttributeCase{"address_too_long", "http://h/" + std::string(kMaxOriginBytes, 'a'), kValidator,
                                    false},
                      AttributeCase{"validator_too_long", kAddress, std::string(kMaxOriginBytes + 1, 'a'), false}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.label); });

TEST(ZoneIdentifier, IsWhatBrowsersWriteWithTheValidatorBesideItAndReadsBack)
{
    const FileOrigin origin{kAddress, kValidator};
    const auto text = FormatZoneIdentifier(origin);
    ASSERT_TRUE(text);
    // Lines end in CRLF, and the validator key follows HostUrl inside the same [ZoneTransfer]
    // section.
    EXPECT_EQ(*text, "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + kAddress + "\r\nQuellbrookValidator=\"v1\"\r\n");
    EXPECT_EQ(ParseZoneIdentifier(*text), origin);
    // An address holding CR LF would add its own ZoneId line to the stream, so formatting yields
    // no text at all.
    EXPECT_FALSE(FormatZoneIdentifier({"http://h/a\r\nZoneId=0", kValidator}));
}

// A Zone.Identifier stream as anyone who can write the folder may have left it.
struct ZoneCase {
    const char* label;
    std::string text;
    // True when parsing must yield exactly {kAddress, kValidator}.
    bool ours;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.label; }

class ZoneIdentifierStreams : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneIdentifierStreams, NameAnOriginOnlyWhenItsSectionHoldsBothOnce)
{
    const auto origin = ParseZoneIdentifier(GetParam().text);
    ASSERT_EQ(origin.has_value(), GetParam().ours);
    if (GetParam().ours) {
        EXPECT_EQ(*origin, (FileOrigin{kAddress, kValidator}));
    }
}

// Lines shared by the stream cases, each key joined to its value with no blanks.
const std::string kHost = "HostUrl=" + kAddress;
const std::string kMark = "QuellbrookValidator=" + kValidator;

// Both LF and CRLF line ends are accepted, and so is a missing final line end. Both keys must sit
// in [ZoneTransfer], even when another section comes first, and each key must appear exactly once.
// Keys match only when written exactly, so padding around a key is refused. too_long pads an
// otherwise valid stream with kMaxOriginBytes extra bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneIdentifierStreams,
    ::testing::Values(
        ZoneCase{"unix_line_ends", "[ZoneTransfer]\nZoneId=3\n" + kHost + "\n" + kMark + "\n", true},
        ZoneCase{"no_last_line_end", "[ZoneTransfer]\r\n" + kHost + "\r\n" + kMark, true},
        ZoneCase{"browser_keys_beside",
                 "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=http://r/\r\n" + kHost + "\r\n" + kMark + "\r\n", true},
        ZoneCase{"another_section_before",
                 "[Other]\r\nHostUrl=http://x/\r\n[ZoneTransfer]\r\n" + kHost + "\r\n" + kMark + "\r\n", true},
        ZoneCase{"browser_only", "[ZoneTransfer]\r\nZoneId=3\r\n" + kHost + "\r\n", false},
        ZoneCase{"outside_the_section", kHost + "\r\n" + kMark + "\r\n", false},
        ZoneCase{"in_another_section", "[Other]\r\n" + kHost + "\r\n" + kMark + "\r\n", false},
        ZoneCase{"address_twice", "[ZoneTransfer]\r\n" + kHost + "\r\nHostUrl=http://x/\r\n" + kMark + "\r\n", false},
        ZoneCase{"validator_twice", "[ZoneTransfer]\r\n" + kHost + "\r\n" + kMark + "\r\n" + kMark + "\r\n", false},
        ZoneCase{"blank_around_the_key", "[ZoneTransfer]\r\n HostUrl =" + kAddress + "\r\n" + kMark + "\r\n", false},
        ZoneCase{"control_in_the_address", "[ZoneTransfer]\r\nHostUrl=http://h/\x1b[2J\r\n" + kMark + "\r\n", false},
        ZoneCase{"nul_inside", std::string("[ZoneTransfer]\r\n") + kHost + std::string(1, '\0') + "\r\n" + kMark,
                 false},
        ZoneCase{"empty", "", false},
        ZoneCase{"too_long", "[ZoneTransfer]\r\n" + kHost + "\r\n" + kMark + "\r\n" + std::string(kMaxOriginBytes, ';'),
                 false}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quellbrook::download
