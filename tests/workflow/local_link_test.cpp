#include "workflow/local_link.h"

#include <gtest/gtest.h>

#include <string>

namespace quellbrook {
namespace {

using namespace std::string_literals;  // "..."s keeps NUL bytes

TEST(DecodeLocalLink, DecodesGroupsOfFourWithEqualsAsZero)
{
    const struct {
        const char* name;
        std::string link;
        std::string address;
    } cases[] = {
        {"one = at the end", "aGVsbG8=", "hello"},
        {"no padding", "aGVsbG8h", "hello!"},
        {"== at the end", "aA==", "h"},
        {"= inside keeps its zero byte", "aGk=aGk=", "hi\0hi"s},
        {"only zeros", "AAAA====", ""},
        {"too short", "aGk", ""},
        {"empty", "", ""},
        {"trailing partial group ignored", "aGk=aGV", "hi"},
        {"other bytes filtered", " aG\r\nVs-b_G8=\t", "hello"},
        {"non-ASCII filtered", "aG中Vs。bG8=", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeLocalLink(c.link), c.address);
    }
}

}  // namespace
}  // namespace quellbrook
