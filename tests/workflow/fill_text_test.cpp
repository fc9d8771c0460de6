#include "workflow/fill_text.h"

#include <gtest/gtest.h>

namespace quellbrook {
namespace {

TEST(Fill, PutsEachValueAtItsNumberInOnePass)
{
    EXPECT_EQ(Fill("{2} 中的第 {1} 份", {"3", "7"}), "7 中的第 3 份");
    EXPECT_EQ(Fill("{1}{1}", {"ab"}), "abab");
    // A value is never read for placeholders, and a number without a value stays as written.
    EXPECT_EQ(Fill("{1} and {2}", {"{2}", "x"}), "{2} and x");
    EXPECT_EQ(Fill("{1} {3} {0} {", {"a", "b"}), "a {3} {0} {");
    EXPECT_EQ(Fill("", {"a"}), "");
    EXPECT_EQ(Fill("{1}: {2}", std::vector<std::string>{"x"}), "x: {2}");
}

}  // namespace
}  // namespace quellbrook
