#include "workflow/page_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <utility>

#include "short_limits.h"
#include "standin/latency_relay.h"
#include "standin/stand_in_host.h"
#include "workflow/private_addresses.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using standin::Reply;
using standin::StandInHost;

std::string HostHeader(const StandInHost& host) { return "127.0.0.1:" + std::to_string(host.port()); }

std::string ExpectedGet(const StandInHost& host, const std::string& target, const std::string& cookie = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + HostHeader(host) +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

struct Failure {
    ErrorKind kind = ErrorKind::Internal;
    std::string message = "no failure";
};

Failure FailureWithKind(const std::string& url, TransferSettings settings = {})
{
    try {
        PageClient(std::move(settings)).Fetch(url);
    } catch (const WorkflowError& error) {
        return {error.kind(), error.what()};
    }
    return {};
}

std::string FailureOf(const std::string& url, TransferSettings settings = {})
{
    return FailureWithKind(url, std::move(settings)).message;
}

// Every allocation of this size or more on the thread that set it fails, so a test can make
// the client's own code throw inside a libcurl callback.
thread_local std::size_t refuseAllocationsFrom = SIZE_MAX;

std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

class PageClientTest : public testing::Test {
protected:
    StandInHost host;
    TransferSettings shortSettings{testing_support::ShortLimits(), nullptr};
};

TEST_F(PageClientTest, SendsExactlyTheFixedRequest)
{
    host.on("/file/42", [](const auto&) { return Reply::Html("ok"); });
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(host.port()) + "/file/42?a=1&b=2#frag";
    EXPECT_EQ(PageClient().Fetch(url).text, "ok");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].raw, ExpectedGet(host, "/file/42?a=1&b=2"));
}

TEST_F(PageClientTest, SendsCharactersBeyondAsciiAsUtf8PercentEncoding)
{
    host.onAny([](const auto&) { return Reply::Html("ok"); });
    PageClient().Fetch(host.url("/file/文件?名=值"));
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].target, "/file/%E6%96%87%E4%BB%B6?%E5%90%8D=%E5%80%BC");
}

TEST_F(PageClientTest, EmptyPathIsSentAsRoot)
{
    host.onAny([](const auto&) { return Reply::Html("ok"); });
    PageClient().Fetch(host.url());
    EXPECT_EQ(host.requests().at(0).target, "/");
}

TEST_F(PageClientTest, FollowsRelativeRedirectsAndCarriesCookiesWithinTheChainOnly)
{
    host.on("/a", [](const auto&) { return Reply::Redirect(302, "b").header("Set-Cookie", "first=1; Path=/"); });
    host.on("/b", [](const auto&) { return Reply::Redirect(301, "/c?x=y").header("Set-Cookie", "second=2"); });
    host.on("/c", [](const auto&) { return Reply::Html("end"); });

    const FetchedPage page = PageClient().Fetch(host.url("/a"));
    EXPECT_EQ(page.text, "end");
    EXPECT_EQ(page.address.url, host.url("/c?x=y"));
    EXPECT_EQ(PageClient().Fetch(host.url("/c")).text, "end");

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].raw, ExpectedGet(host, "/a"));
    EXPECT_EQ(requests[1].raw, ExpectedGet(host, "/b", "first=1"));
    EXPECT_EQ(requests[2].raw, ExpectedGet(host, "/c?x=y", "first=1; second=2"));
    EXPECT_EQ(requests[3].raw, ExpectedGet(host, "/c"));  // a new fetch starts with no cookies
}

// A bare CR would split the next hop's Cookie header into a header of the server's choosing.
TEST_F(PageClientTest, ReportsTheServerTheChainEndedOn)
{
    StandInHost mirror;
    mirror.on("/file/1", [](const auto&) { return Reply::Html("mirrored"); });
    host.on("/file/1", [&mirror](const auto&) { return Reply::Redirect(302, mirror.url("/file/1")); });

    const FetchedPage redirected = PageClient().Fetch(host.url("/file/1"));
    EXPECT_EQ(redirected.text, "mirrored");
    EXPECT_EQ(redirected.address.server, mirror.url());

    // No user or password goes into the server, and the scheme is the lower-case one.
    const FetchedPage direct =
        PageClient().Fetch("HTTP://user:pw@127.0.0.1:" + std::to_string(mirror.port()) + "/file/1");
    EXPECT_EQ(direct.address.server, mirror.url());
}

TEST_F(PageClientTest, ACookieHoldingAControlCharacterIsNotCarried)
{
    host.on("/a", [](const auto&) {
        return Reply::Redirect(302, "/b").header("Set-Cookie", "s=1\rX-Injected: yes; Path=/");
    });
    host.on("/b", [](const auto&) { return Reply::Html("end"); });
    EXPECT_EQ(PageClient().Fetch(host.url("/a")).text, "end");
    ASSERT_EQ(host.requests().size(), 2u);
    EXPECT_EQ(host.requests()[1].raw, ExpectedGet(host, "/b"));
}

TEST_F(PageClientTest, FollowsFourteenRedirectsAndGivesAnEmptyPageForTheFifteenth)
{
    host.onAny([](const standin::RecordedRequest& request) {
        const int hop = std::stoi(request.path.substr(1));
        return hop == 15 ? Reply::Html("arrived") : Reply::Redirect(302, "/" + std::to_string(hop + 1));
    });
    EXPECT_EQ(PageClient().Fetch(host.url("/1")).text, "arrived");  // 14 redirects
    host.clearRequests();
    EXPECT_EQ(PageClient().Fetch(host.url("/0")).text, "");  // the 15th redirect is not followed
    EXPECT_EQ(host.requests().size(), 15u);
}

TEST_F(PageClientTest, ARedirectLoopEndsWithAnEmptyPage)
{
    host.on("/loop", [](const auto&) { return Reply::Redirect(307, "/loop"); });
    EXPECT_EQ(PageClient().Fetch(host.url("/loop")).text, "");
}

TEST_F(PageClientTest, StatusFailuresCarryTheStatusLine)
{
    host.on("/missing", [](const auto&) { return Reply::Status(404, "Not Found").body("gone"); });
    host.on("/broken", [](const auto&) { return Reply::Status(500, "Internal Server Error"); });
    host.on("/cached", [](const auto&) { return Reply::Status(304, "Not Modified"); });
    host.on("/nowhere", [](const auto&) { return Reply::Status(302, "Found"); });

    EXPECT_EQ(FailureOf(host.url("/missing")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(FailureOf(host.url("/broken")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(FailureOf(host.url("/cached")), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(FailureOf(host.url("/nowhere")), "HTTP/1.1 302 Found");
}

TEST_F(PageClientTest, RefusesEverySchemeButHttpAndHttps)
{
    host.on("/to-file", [](const auto&) { return Reply::Redirect(302, "file:///etc/passwd"); });
    host.on("/to-ftp", [](const auto&) { return Reply::Redirect(302, "ftp://127.0.0.1/x"); });

    EXPECT_EQ(FailureOf("file:///etc/passwd"), "Only http and https addresses can be fetched, not file:///etc/passwd");
    EXPECT_EQ(FailureOf("gopher://127.0.0.1/"),
              "Only http and https addresses can be fetched, not gopher://127.0.0.1/");
    EXPECT_EQ(FailureOf(host.url("/to-file")), "Only http and https addresses can be fetched, not file:///etc/passwd");
    EXPECT_EQ(FailureOf(host.url("/to-ftp")), "Only http and https addresses can be fetched, not ftp://127.0.0.1/x");
}

// A share on a public host (this stand-in, counted as one) may not lead the client to the user's
// own machine: not by an address literal, nor by a name that resolves there ("localhost" is let
// past the name check here, as a public name would be, so the connection's own check must catch
// it). The machine's service never hears of it; the share's own server and public names still do.
TEST_F(PageClientTest, APublicShareIsNotLedToPrivateAddresses)
{
    StandInHost machine;
    machine.onAny([](const auto&) { return Reply::Html("a service of the user's machine"); });
    const std::string machinePort = std::to_string(machine.port());
    host.on("/page", [](const auto&) { return Reply::Html("the page"); });
    const PrivateAddressRule rule =
        PrivateAddressRule::ForShare(host.url("/file/1"), {HostHeader(host), "localhost:" + machinePort});
    TransferSettings settings = shortSettings;
    settings.addresses = &rule;

    const struct {
        std::string location;
        std::string failure;
    } cases[] = {
        {machine.url("/x"), "Refused a redirect to " + machine.url("/x") +
                                ": a share on a public host may not lead to a loopback, private or link-local address"},
        {"http://[::ffff:127.0.0.1]:" + machinePort + "/x", "Refused a redirect to http://[::ffff:127.0.0.1]:"},
        {"http://localhost:" + machinePort + "/x", "Refused to connect to "},
    };
    for (const auto& c : cases) {
        host.on("/file/1", [&](const auto&) { return Reply::Redirect(302, c.location); });
        const Failure failure = FailureWithKind(host.url("/file/1"), settings);
        EXPECT_EQ(failure.kind, ErrorKind::RefusedAddress) << c.location;
        EXPECT_TRUE(failure.message.starts_with(c.failure)) << failure.message;
    }
    EXPECT_TRUE(machine.requests().empty()) << machine.requests()[0].raw;

    host.on("/file/1", [](const auto&) { return Reply::Redirect(302, "/page"); });
    EXPECT_EQ(PageClient(settings).Fetch(host.url("/file/1")).text, "the page");
}

// A share the user gave on such an address keeps every hop allowed.
TEST_F(PageClientTest, AShareOnThisMachineMayLeadAnywhere)
{
    StandInHost machine;
    machine.onAny([](const auto&) { return Reply::Html("the demo page"); });
    host.on("/file/1", [&](const auto&) { return Reply::Redirect(302, machine.url("/x")); });
    const PrivateAddressRule rule = PrivateAddressRule::ForShare(host.url("/file/1"));
    TransferSettings settings = shortSettings;
    settings.addresses = &rule;

    EXPECT_EQ(PageClient(settings).Fetch(host.url("/file/1")).text, "the demo page");
}

TEST_F(PageClientTest, NamesTheCauseWhenNoAnswerComes)
{
    EXPECT_EQ(FailureOf("http://"), "The address http:// has no host");
    const std::string refused = FailureOf("http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/");
    EXPECT_NE(refused.find("Couldn't connect to server"), std::string::npos) << refused;

    host.on("/reset", [](const auto&) { return Reply::Html(std::string(5000, 'x')).resetAfter(100); });
    const std::string reset = FailureOf(host.url("/reset"));
    EXPECT_NE(reset.find("reset"), std::string::npos) << reset;
}

TEST_F(PageClientTest, EnforcesTheStallLimitAndTheBodyCap)
{
    host.on("/silent", [](const auto&) { return Reply::NeverAnswer(); });
    host.on("/to-silent", [](const auto&) { return Reply::Redirect(302, "/silent"); });
    host.on("/half", [](const auto&) { return Reply::Html("partial").header("Content-Length", "100").thenStall(); });
    host.on("/endless", [](const auto&) { return Reply::Html("x").endlessBody(); });
    host.on("/slow",
            [](const auto&) { return Reply::Html(std::string(40, 'y')).drip(4, std::chrono::milliseconds(40)); });

    EXPECT_EQ(FailureOf(host.url("/silent"), shortSettings), "The server stopped sending for 1 s");
    {
        // The hop after a redirect goes out on the connection the redirect came on, and stalls there.
        standin::LatencyRelay relay(host.port(), std::chrono::milliseconds(1));
        EXPECT_EQ(FailureOf(relay.url("/to-silent"), shortSettings), "The server stopped sending for 1 s");
        EXPECT_EQ(relay.connections(), 1u);
        ASSERT_EQ(relay.requests().size(), 2u);
        EXPECT_EQ(relay.requests()[0].clientPort, relay.requests()[1].clientPort);
    }
    EXPECT_EQ(FailureOf(host.url("/half"), shortSettings), "The server stopped sending for 1 s");
    EXPECT_EQ(FailureOf(host.url("/endless"), shortSettings), "The server's answer is larger than 64 KiB");
    EXPECT_EQ(PageClient(shortSettings).Fetch(host.url("/slow")).text, std::string(40, 'y'));
}

TEST_F(PageClientTest, CancellingEndsATransferInFlight)
{
    host.on("/silent", [](const auto&) { return Reply::NeverAnswer(); });
    CancelFlag cancel{false};
    std::thread canceller([&] {
        host.waitForRequests(1, std::chrono::seconds(5));
        cancel = true;
    });
    const Failure failure = FailureWithKind(host.url("/silent"), {{}, &cancel});
    EXPECT_EQ(failure.message, "The request was cancelled");
    EXPECT_EQ(failure.kind, ErrorKind::Cancelled);
    canceller.join();
}

TEST_F(PageClientTest, FailuresCarryTheirKind)
{
    host.on("/missing", [](const auto&) { return Reply::Status(404); });
    host.on("/silent", [](const auto&) { return Reply::NeverAnswer(); });
    host.on("/endless", [](const auto&) { return Reply::Html("x").endlessBody(); });
    host.on("/reset", [](const auto&) { return Reply::Html(std::string(5000, 'x')).resetAfter(100); });
    EXPECT_EQ(FailureWithKind(host.url("/missing")).kind, ErrorKind::HttpStatus);
    EXPECT_EQ(FailureWithKind(host.url("/silent"), shortSettings).kind, ErrorKind::Stalled);
    EXPECT_EQ(FailureWithKind(host.url("/endless"), shortSettings).kind, ErrorKind::TooLarge);
    EXPECT_EQ(FailureWithKind(host.url("/reset")).kind, ErrorKind::Network);
    EXPECT_EQ(FailureWithKind("ftp://127.0.0.1/").kind, ErrorKind::RefusedAddress);
    EXPECT_EQ(FailureWithKind("http://").kind, ErrorKind::RefusedAddress);
}

// A head dripped a byte at a time takes longer than the stall limit for one line, yet bytes
// never stop coming.
TEST_F(PageClientTest, EveryByteOfTheHeadRestartsTheStallClock)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    host.on("/trickle", [&](const auto&) { return Reply::Raw(answer).drip(1, std::chrono::milliseconds(80)); });
    EXPECT_EQ(PageClient(shortSettings).Fetch(host.url("/trickle")).text, "ok");
}

TEST_F(PageClientTest, TheWholeRequestHasATimeLimit)
{
    host.on("/drip",
            [](const auto&) { return Reply::Html(std::string(40, 'z')).drip(1, std::chrono::milliseconds(200)); });
    TransferSettings settings = shortSettings;
    settings.limits.overallTime = std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    const Failure failure = FailureWithKind(host.url("/drip"), settings);
    EXPECT_EQ(failure.kind, ErrorKind::OverallTimeout) << failure.message;
    EXPECT_EQ(failure.message, "The server took longer than the whole-request limit of 2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// An exception from the client's own code inside a libcurl callback comes out of the fetch
// after libcurl has returned, and the transfer is torn down as on any other failure.
TEST_F(PageClientTest, AnExceptionInsideACallbackComesOutAfterLibcurlReturns)
{
    const auto serveBigPages = [](StandInHost& server) {
        server.onAny([](const auto&) { return Reply::Html(std::string(4 << 20, 'b')); });
    };
    {
        StandInHost warm;
        serveBigPages(warm);
        EXPECT_EQ(PageClient().Fetch(warm.url("/warm")).text.size(), 4u << 20);
    }
    const std::size_t before = OpenDescriptors();
    {
        StandInHost server;
        serveBigPages(server);
        refuseAllocationsFrom = 1 << 20;
        EXPECT_THROW(PageClient().Fetch(server.url("/big")), std::bad_alloc);
        refuseAllocationsFrom = SIZE_MAX;
        EXPECT_EQ(PageClient().Fetch(server.url("/again")).text.size(), 4u << 20);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

struct CharsetCase {
    const char* contentType;
    std::string body;
    std::string text;
};

TEST_F(PageClientTest, DecodesTheBodyByItsDeclaredCharsetOnly)
{
    const CharsetCase cases[] = {
        {"text/html; charset=utf-8", "\xe4\xb8\xad", "中"},
        {"text/html; charset=GBK", "\xd6\xd0", "中"},
        {"text/html; charset=gb2312", "<meta charset=\"utf-8\">\xd6\xd0", "<meta charset=\"utf-8\">中"},
        {"text/html", "\xe4\xb8\xad", "中"},
        {"text/html", "\xd6\xd0", "\xc3\x96\xc3\x90"},
        {"text/html; charset=no-such-charset", "\xe9", "\xc3\xa9"},
        {"", "\xe9", "\xc3\xa9"},
        {"text/html; charset=utf-8",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const CharsetCase& c : cases) {
        host.on("/page", [&](const auto&) {
            Reply reply = Reply::Status(200).body(c.body);
            if (*c.contentType)
                reply.header("Content-Type", c.contentType);
            return reply;
        });
        EXPECT_EQ(PageClient().Fetch(host.url("/page")).text, c.text) << c.contentType;
    }
}

}  // namespace
}  // namespace quellbrook

void* operator new(std::size_t size)
{
    if (size >= quellbrook::refuseAllocationsFrom)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
