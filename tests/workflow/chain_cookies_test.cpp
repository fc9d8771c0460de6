#include "workflow/chain_cookies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quellbrook {
namespace {

struct CookieCase {
    const char* name;
    const char* setCookie;  // set by an answer from a.example.com/dir/page
    const char* requestHost;
    const char* requestPath;
    bool secure;
    const char* header;
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class ChainCookiesCase : public testing::TestWithParam<CookieCase> {};

TEST_P(ChainCookiesCase, SendsACookieWhereItApplies)
{
    const CookieCase& c = GetParam();
    ChainCookies cookies;
    cookies.Take(c.setCookie, "a.example.com", "/dir/page");
    EXPECT_EQ(cookies.HeaderFor(c.requestHost, c.requestPath, c.secure), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainCookiesCase,
    testing::Values(CookieCase{"same host, default path", "s=1", "a.example.com", "/dir/next", false, "s=1"},
                    CookieCase{"outside the default path", "s=1", "a.example.com", "/other", false, ""},
                    CookieCase{"explicit root path", "s=1; Path=/", "a.example.com", "/other", false, "s=1"},
                    CookieCase{"path prefix is not a segment", "s=1; Path=/di", "a.example.com", "/dir", false, ""},
                    CookieCase{"host only", "s=1; Path=/", "b.a.example.com", "/", false, ""},
                    CookieCase{"domain cookie", "s=1; Domain=.example.com; Path=/", "b.example.com", "/", false, "s=1"},
                    CookieCase{"foreign domain refused", "s=1; Domain=evil.test; Path=/", "evil.test", "/", false, ""},
                    CookieCase{"secure over http", "s=1; Path=/; Secure", "a.example.com", "/", false, ""},
                    CookieCase{"secure over https", "s=1; Path=/; Secure", "a.example.com", "/", true, "s=1"},
                    CookieCase{"expired by max-age", "s=1; Path=/; Max-Age=0", "a.example.com", "/", false, ""},
                    CookieCase{"expired by date", "s=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "a.example.com",
                               "/", false, ""},
                    CookieCase{"no name", "=1; Path=/", "a.example.com", "/", false, ""}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A bare CR (or any control character) would otherwise reach the next hop's Cookie header.
TEST(ChainCookies, ACookieWithAControlCharacterInItsNameOrValueIsDropped)
{
    std::vector<char> controls = {'\x7f'};
    for (char c = 0; c < 0x20; ++c)
        controls.push_back(c);
    for (const char control : controls) {
        const std::string inside(1, control);
        for (const std::string& setCookie : {"n" + inside + "m=v; Path=/", "n=v" + inside + "w; Path=/"}) {
            ChainCookies cookies;
            cookies.Take(setCookie, "h", "/");
            EXPECT_EQ(cookies.HeaderFor("h", "/", false), "") << "byte " << static_cast<int>(control);
        }
    }
    ChainCookies cookies;
    cookies.Take("n=v\x80w; Path=/", "h", "/");  // bytes beyond ASCII are not control characters
    EXPECT_EQ(cookies.HeaderFor("h", "/", false), "n=v\x80w");
}

struct DomainCase {
    const char* from;  // the host whose answer sets "s=1; Path=/; Domain=<domain>"
    const char* domain;
    const char* requestHost;
    const char* header;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.from << " sets Domain=" << c.domain; }

class CookieDomain : public testing::TestWithParam<DomainCase> {};

TEST_P(CookieDomain, NeverReachesAPublicSuffixOrBeyondAnIpAddress)
{
    const DomainCase& c = GetParam();
    ChainCookies cookies;
    cookies.Take(std::string("s=1; Path=/; Domain=") + c.domain, c.from, "/");
    EXPECT_EQ(cookies.HeaderFor(c.requestHost, "/", false), c.header);
}

INSTANTIATE_TEST_SUITE_P(Cases, CookieDomain,
                         testing::Values(DomainCase{"a.example.com", "com", "b.com", ""},
                                         DomainCase{"a.example.com", ".COM", "b.com", ""},
                                         DomainCase{"shop.com.cn", "com.cn", "other.com.cn", ""},
                                         DomainCase{"me.github.io", "github.io", "you.github.io", ""},
                                         DomainCase{"127.0.0.1", "0.0.1", "10.0.0.1", ""},
                                         DomainCase{"127.0.0.1", "0.1", "10.0.1", ""},
                                         DomainCase{"127.0.0.1", "127.0.0.1", "127.0.0.1", "s=1"},
                                         DomainCase{"a.example.com", "example.com", "b.example.com", "s=1"},
                                         DomainCase{"www.shop.com.cn", "shop.com.cn", "pay.shop.com.cn", "s=1"},
                                         DomainCase{"com.cn", "com.cn", "com.cn", "s=1"}));

TEST(ChainCookies, ALaterCookieOfTheSameNameReplacesOrDeletesTheEarlier)
{
    ChainCookies cookies;
    cookies.Take("a=1; Path=/", "h", "/");
    cookies.Take("b=2; Path=/", "h", "/");
    cookies.Take("a=3; Path=/", "h", "/");
    EXPECT_EQ(cookies.HeaderFor("h", "/", false), "b=2; a=3");
    cookies.Take("b=; Path=/; Max-Age=0", "h", "/");
    EXPECT_EQ(cookies.HeaderFor("h", "/", false), "a=3");
}

}  // namespace
}  // namespace quellbrook
