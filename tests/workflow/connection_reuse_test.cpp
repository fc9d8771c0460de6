// Which requests go out on which connection, counted by the latency relay between the clients and
// the stand-in host.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "short_limits.h"
#include "standin/latency_relay.h"
#include "standin/stand_in_host.h"
#include "workflow/form_client.h"
#include "workflow/page_client.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using namespace std::chrono_literals;
using standin::LatencyRelay;
using standin::RelayedRequest;
using standin::Reply;
using standin::StandInHost;

std::set<std::uint16_t> ClientPorts(const std::vector<RelayedRequest>& requests)
{
    std::set<std::uint16_t> ports;
    for (const RelayedRequest& request : requests)
        ports.insert(request.clientPort);
    return ports;
}

class ConnectionReuseTest : public testing::Test {
protected:
    ConnectionReuseTest()
    {
        host.on("/a", [](const auto&) { return Reply::Redirect(302, "/b"); });
        host.on("/b", [](const auto&) { return Reply::Redirect(302, "/c"); });
        host.on("/c", [](const auto&) { return Reply::Html("page"); });
        host.on("/image", [](const auto&) { return Reply::Html("picture").header("Set-Cookie", "PHPSESSID=7"); });
        host.on("/form", [](const auto&) { return Reply::Html("answer"); });
        host.on("/silent", [](const auto&) { return Reply::NeverAnswer(); });
    }

    StandInHost host;
    LatencyRelay relay{host.port(), 1ms};
};

TEST_F(ConnectionReuseTest, TheGuestPostGoesOutOnTheImageRequestsConnection)
{
    FormClient client;
    EXPECT_EQ(client.Get(relay.url("/image"), {}).body, "picture");
    EXPECT_EQ(client.Post(relay.url("/form"), "code=1", {}).body, "answer");

    EXPECT_EQ(relay.connections(), 1u);
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ClientPorts(requests).size(), 1u);
    EXPECT_EQ(host.requests().at(1).header("Cookie"), "PHPSESSID=7");  // the cookies still go along
}

TEST_F(ConnectionReuseTest, TheHopsOfOnePageFetchShareAConnectionAndTheNextFetchOpensItsOwn)
{
    EXPECT_EQ(PageClient().Fetch(relay.url("/a")).text, "page");
    EXPECT_EQ(relay.connections(), 1u);
    EXPECT_EQ(relay.requests().size(), 3u);
    EXPECT_EQ(ClientPorts(relay.requests()).size(), 1u);

    EXPECT_EQ(PageClient().Fetch(relay.url("/c")).text, "page");  // nothing is kept after a fetch
    EXPECT_EQ(relay.connections(), 2u);
    EXPECT_EQ(ClientPorts(relay.requests()).size(), 2u);
}

TEST_F(ConnectionReuseTest, ThePageClientAndTheFormClientShareNoConnection)
{
    FormClient form;
    form.Get(relay.url("/image"), {});
    PageClient().Fetch(relay.url("/c"));
    form.Post(relay.url("/form"), "code=1", {});

    EXPECT_EQ(relay.connections(), 2u);
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].clientPort, requests[2].clientPort);
    EXPECT_NE(requests[1].clientPort, requests[0].clientPort);
    EXPECT_EQ(host.requests().at(1).header("Cookie"), "");  // the page fetch carried none of the form's cookies
}

TEST_F(ConnectionReuseTest, AConnectionClosedByTheServerIsNotReused)
{
    host.on("/last", [](const auto&) { return Reply::Html("closing").closeAfter(); });
    FormClient client;
    EXPECT_EQ(client.Get(relay.url("/last"), {}).body, "closing");
    EXPECT_EQ(client.Post(relay.url("/form"), "code=1", {}).body, "answer");
    EXPECT_EQ(relay.connections(), 2u);
}

TEST_F(ConnectionReuseTest, ACancelledRequestsConnectionIsDroppedAndTheNextRequestWorks)
{
    CancelFlag cancel{false};
    FormClient client({testing_support::ShortLimits(), &cancel});
    EXPECT_EQ(client.Get(relay.url("/image"), {}).body, "picture");

    std::thread canceller([&] {
        host.waitForRequests(2, 5s);
        cancel = true;
    });
    EXPECT_THROW(client.Get(relay.url("/silent"), {}), WorkflowError);
    canceller.join();

    cancel = false;
    EXPECT_EQ(client.Post(relay.url("/form"), "code=1", {}).body, "answer");
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].clientPort, requests[1].clientPort);  // the silent request reused the first connection
    EXPECT_NE(requests[2].clientPort, requests[1].clientPort);  // and died with the cancel
}

}  // namespace
}  // namespace quellbrook
