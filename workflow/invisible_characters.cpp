#include "workflow/invisible_characters.h"

#include <algorithm>
#include <iterator>

namespace quellbrook {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Cc, Cf, Zl, Zp and Default_Ignorable_Code_Point of Unicode 15.1, merged and in order.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Zs of Unicode 15.1.
constexpr Range kBlank[] = {
    {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

template <std::size_t N>
bool IsIn(const Range (&ranges)[N], char32_t c)
{
    // The first range that does not end before c is the only one that can hold it.
    const Range* range = std::lower_bound(std::begin(ranges), std::end(ranges), c,
                                          [](const Range& r, char32_t v) { return r.last < v; });
    return range != std::end(ranges) && range->first <= c;
}

}  // namespace

bool IsInvisible(char32_t c) { return IsIn(kInvisible, c); }

bool IsBlank(char32_t c) { return IsIn(kBlank, c); }

}  // namespace quellbrook
