#include "workflow/page_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace quellbrook {
namespace {

struct AddressCase {
    const char* typed;
    const char* pageUrl;
    const char* fileId;
};

// The typed text with its control characters spelled out, so each case's name reads as it was typed.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << '"';
    for (const char ch : std::string_view(c.typed)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789abcdef";
            *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0x0F];
        } else {
            *os << ch;
        }
    }
    *os << '"';
}

class PageAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(PageAddress, NormalisesAndCutsTheFileId)
{
    const AddressCase& c = GetParam();
    const std::string pageUrl = NormalizePageUrl(c.typed);
    EXPECT_EQ(pageUrl, c.pageUrl);
    EXPECT_EQ(ExtractFileId(pageUrl), c.fileId);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageAddress,
                         testing::Values(AddressCase{"  host.example/file/42 \t", "http://host.example/file/42", "42"},
                                         AddressCase{"\r\n\x01http://h/file/9\x1f", "http://h/file/9", "9"},
                                         AddressCase{"http://h/a b/file/1", "http://h/a b/file/1", "1"},
                                         AddressCase{"https://h/file/1", "https://h/file/1", "1"},
                                         AddressCase{"HTTP://h/file/1", "HTTP://h/file/1", "1"},
                                         AddressCase{"HttpS://h/file/1", "HttpS://h/file/1", "1"},
                                         AddressCase{"host/file/7?u=http://x", "http://host/file/7?u=http://x",
                                                     "7?u=http://x"},
                                         AddressCase{"http://h/file/", "http://h/file/", ""},
                                         AddressCase{"http://h/file/123/", "http://h/file/123/", "123/"},
                                         AddressCase{"http://h/file/1/file/2", "http://h/file/1/file/2", "1/file/2"},
                                         AddressCase{"http://host/share/9", "http://host/share/9", "//host/share/9"},
                                         AddressCase{"ftp://h/x", "http://ftp://h/x", "//ftp://h/x"},
                                         AddressCase{"", "http://", "//"}, AddressCase{" \t\n", "http://", "//"},
                                         AddressCase{"http://h/文件/file/中文", "http://h/文件/file/中文", "中文"}));

TEST(FileId, WithoutTheMarkerDropsFiveCharactersNotBytes)
{
    EXPECT_EQ(ExtractFileId("网盘下载页面地址"), "面地址");
    EXPECT_EQ(ExtractFileId("abcde"), "");
    EXPECT_EQ(ExtractFileId("abc"), "");
}

}  // namespace
}  // namespace quellbrook
