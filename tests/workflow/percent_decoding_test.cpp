#include "workflow/percent_decoding.h"
#include "workflow/form_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quellbrook {
namespace {

TEST(PercentDecode, UndoesEscapesAndLeavesBrokenOnesAsTheyCame)
{
    struct Case {
        std::string text;
        PlusSign plus;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%20b%2fc%2F", PlusSign::Itself, "a b/c/"},
        {"%E5%9F%8E", PlusSign::Itself, "\xE5\x9F\x8E"},
        {"%00x", PlusSign::Itself, std::string("\0x", 2)},
        {"a+b", PlusSign::Itself, "a+b"},
        {"a+b%2B", PlusSign::Space, "a b+"},
        {"100%", PlusSign::Space, "100%"},
        {"%4", PlusSign::Space, "%4"},
        {"%G1%1G%%41", PlusSign::Space, "%G1%1G%A"},
        {"", PlusSign::Space, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentDecode(c.text, c.plus), c.decoded) << c.text;
}

TEST(PercentDecode, GivesBackEveryByteTheFormEncodingWrote)
{
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte += static_cast<char>(byte);
    for (const PlusSign plus : {PlusSign::Itself, PlusSign::Space})
        EXPECT_EQ(PercentDecode(EncodeFormValue(everyByte), plus), everyByte);
}

}  // namespace
}  // namespace quellbrook
