#include "workflow/private_addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "workflow/proxy_choice.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

struct NumericCase {
    const char* address;
    bool isPrivate;
};

// Each range at its first and last address and just outside it, in both families.
const NumericCase kNumericCases[] = {
    {"127.0.0.1", true},
    {"127.255.255.254", true},
    {"128.0.0.1", false},
    {"126.255.255.255", false},
    {"10.0.0.0", true},
    {"10.255.255.255", true},
    {"11.0.0.1", false},
    {"9.255.255.255", false},
    {"172.16.0.1", true},
    {"172.31.255.255", true},
    {"172.15.255.255", false},
    {"172.32.0.0", false},
    {"192.168.0.1", true},
    {"192.168.255.255", true},
    {"192.169.0.1", false},
    {"192.167.255.255", false},
    {"169.254.0.1", true},
    {"169.254.255.255", true},
    {"169.255.0.1", false},
    {"169.253.255.255", false},
    {"0.0.0.0", true},
    {"0.1.2.3", true},
    {"1.0.0.0", false},
    {"8.8.8.8", false},
    {"::1", true},
    {"::2", false},
    {"::", true},
    {"fc00::1", true},
    {"fdff:ffff::1", true},
    {"fe00::1", false},
    {"fe80::1", true},
    {"febf:ffff::1", true},
    {"fec0::1", false},
    {"2001:db8::1", false},
    {"::ffff:127.0.0.1", true},
    {"::ffff:7f00:1", true},
    {"::ffff:10.1.2.3", true},
    {"::ffff:192.168.1.1", true},
    {"::ffff:0.0.0.0", true},
    {"::ffff:8.8.8.8", false},
    {"", false},
    {"localhost", false},
    {"127.0.0.1.", false},
    {"[::1]", false},
};

TEST(PrivateAddressesTest, NumericAddressesInEachRange)
{
    for (const NumericCase& c : kNumericCases)
        EXPECT_EQ(IsPrivateIpAddress(c.address), c.isPrivate) << c.address;
    EXPECT_FALSE(IsPrivateIpAddress(std::string("127.0.0.1\0x", 11)));
}

struct HostCase {
    const char* host;
    bool isPrivate;
};

const HostCase kHostCases[] = {
    {"localhost", true},        {"LocalHost", true},          {"localhost.", true},
    {"a.b.localhost", true},    {"notlocalhost", false},      {"localhost.example", false},
    {"127.0.0.1", true},        {"10.0.0.7", true},           {"[::1]", true},
    {"[fe80::1%25eth0]", true}, {"[::ffff:127.0.0.1]", true}, {"[2001:db8::1]", false},
    {"example.com", false},     {"93.184.216.34", false},     {"", false},
};

TEST(PrivateAddressesTest, HostsAsAnAddressWritesThem)
{
    for (const HostCase& c : kHostCases)
        EXPECT_EQ(IsPrivateHost(c.host), c.isPrivate) << c.host;
}

struct ShareCase {
    const char* share;
    bool guarded;
};

// What libcurl would read as a private host counts as one however it is spelt.
const ShareCase kShareCases[] = {
    {"http://share.example/file/1", true}, {"share.example/file/1", true},      {"http://127.0.0.1:8080/file/1", false},
    {"127.0.0.1:8080/file/1", false},      {"http://localhost/file/1", false},  {"http://[::1]:80/file/1", false},
    {"http://192.168.1.9/file/1", false},  {"http://2130706433/file/1", false}, {"http://0x7f.1/file/1", false},
    {"HTTP://LOCALHOST/f", false},         {"ftp://127.0.0.1/f", true},         {"", true},
};

TEST(PrivateAddressesTest, ShareOnAPublicHostGuardsItsRequests)
{
    for (const ShareCase& c : kShareCases)
        EXPECT_EQ(PrivateAddressRule::ForShare(c.share).guarded(), c.guarded) << c.share;
}

TEST(PrivateAddressesTest, GuardedRuleRefusesPrivateTargetsAndConnections)
{
    const PrivateAddressRule open = PrivateAddressRule::ForShare("http://127.0.0.1:8080/file/1");
    const PrivateAddressRule guarded = PrivateAddressRule::ForShare("http://share.example/file/1");
    for (const char* target :
         {"http://127.0.0.1:6800/jsonrpc", "http://localhost/x", "http://[::1]/x", "http://10.0.0.1/x",
          "https://[::ffff:192.168.0.1]/x", "http://0.0.0.0:6800/x", "http://127.1/x", "http://017700000001/x",
          // Hosts libcurl decodes once and reads as an IPv4 address only the second time.
          "http:/%3399/x", "http://%31%32%37.1/x", "http://%30x7f.1/x"}) {
        const WebAddress address = CheckWebAddress(target);
        EXPECT_TRUE(open.Allows(address)) << target;
        EXPECT_FALSE(guarded.Allows(address)) << target;
        EXPECT_THROW(guarded.Check(address, PrivateAddressRule::Use::Redirect), WorkflowError) << target;
    }
    EXPECT_TRUE(guarded.Allows(CheckWebAddress("http://mirror.example:8080/x")));
    EXPECT_TRUE(guarded.Allows(CheckWebAddress("http://93.184.216.34/x")));

    EXPECT_FALSE(guarded.AllowsConnection("127.0.0.1", 80));
    EXPECT_FALSE(guarded.AllowsConnection("::ffff:127.0.0.1", 80));
    EXPECT_FALSE(guarded.AllowsConnection("fe80::1", 80));
    EXPECT_TRUE(guarded.AllowsConnection("93.184.216.34", 80));
    EXPECT_TRUE(open.AllowsConnection("127.0.0.1", 80));
}

// The seam tests use: a loopback endpoint counted as public is guarded like a public share, and
// only that endpoint (not its neighbours on the same address) is let through.
TEST(PrivateAddressesTest, CountedPublicEndpointsStandInForPublicHosts)
{
    const PrivateAddressRule rule = PrivateAddressRule::ForShare("http://127.0.0.1:4711/file/1", {"127.0.0.1:4711"});
    EXPECT_TRUE(rule.guarded());
    EXPECT_TRUE(rule.Allows(CheckWebAddress("http://127.0.0.1:4711/x")));
    EXPECT_FALSE(rule.Allows(CheckWebAddress("http://127.0.0.1:4712/x")));
    EXPECT_TRUE(rule.AllowsConnection("127.0.0.1", 4711));
    EXPECT_FALSE(rule.AllowsConnection("127.0.0.1", 4712));
}

struct OpeningCase {
    const char* text;
    bool allowed;
};

// thunder:// is Base64 of "AA" + address + "ZZ", flashget:// of "[FLASHGET]" + address +
// "[FLASHGET]", qqdl:// of the address alone.
const OpeningCase kOpeningCases[] = {
    {"http://share.example/dl/a.zip", true},
    {"http://127.0.0.1/dl/a.zip", false},
    {"http://localhost:6800/jsonrpc?method=aria2.addUri", false},
    {"qqdl://aHR0cDovLzEyNy4wLjAuMTo2ODAwL2pzb25ycGM=", false},         // http://127.0.0.1:6800/jsonrpc
    {"qqdl://aHR0cDovL3NoYXJlLmV4YW1wbGUvZGwvYS56aXA=", true},          // http://share.example/dl/a.zip
    {"thunder://QUFodHRwOi8vMTI3LjAuMC4xOjY4MDAvanNvbnJwY1pa", false},  // AA...ZZ
    {"Thunder://QUFodHRwOi8vc2hhcmUuZXhhbXBsZS9kbC9hLnppcFpa", true},
    {"flashget://W0ZMQVNIR0VUXWh0dHA6Ly8xMjcuMC4wLjE6NjgwMC9qc29ucnBjW0ZMQVNIR0VUXQ==", false},
    {"flashget://W0ZMQVNIR0VUXWh0dHA6Ly9zaGFyZS5leGFtcGxlL2RsL2EuemlwW0ZMQVNIR0VUXQ==", true},
    {"ftp://127.0.0.1/x", true},  // no web address: the opener's own allowlist judges it
    {"http://[::1", false},
};

TEST(PrivateAddressesTest, OpeningLooksInsideDownloadManagerLinks)
{
    const PrivateAddressRule guarded = PrivateAddressRule::ForShare("http://share.example/file/1");
    const PrivateAddressRule open = PrivateAddressRule::ForShare("http://127.0.0.1/file/1");
    for (const OpeningCase& c : kOpeningCases) {
        EXPECT_EQ(guarded.AllowsOpening(c.text), c.allowed) << c.text;
        EXPECT_TRUE(open.AllowsOpening(c.text)) << c.text;
    }
}

struct NoProxyCase {
    const char* noProxy;
    const char* host;
    bool named;
};

const NoProxyCase kNoProxyCases[] = {
    {"*", "anything.example", true},
    {"", "share.example", false},
    {"share.example", "share.example", true},
    {"share.example", "SHARE.example.", true},
    {"share.example", "cdn.share.example", true},
    {".share.example", "cdn.share.example", true},
    {"share.example", "myshare.example", false},
    {"example", "share.example", true},
    {"127.0.0.1,localhost,::1", "[::1]", true},
    {"127.0.0.1,localhost,::1", "127.0.0.1", true},
    {"127.0.0.1,localhost,::1", "127.0.0.2", false},
    {"10.0.0.0/8 192.168.0.0/16", "10.9.8.7", true},
    {"10.0.0.0/8", "11.0.0.1", false},
    {"fd00::/8", "[fd12::1]", true},
    {"10.0.0.0/99", "10.0.0.1", false},
    {"*.example", "share.example", false},
    {",, ,", "share.example", false},
};

TEST(PrivateAddressesTest, NoProxyListsNameHostsAsLibcurlReadsThem)
{
    for (const NoProxyCase& c : kNoProxyCases)
        EXPECT_EQ(NoProxyNames(c.noProxy, c.host), c.named) << c.noProxy << " / " << c.host;
}

}  // namespace
}  // namespace quellbrook
