#include "standin/latency_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "standin/stand_in_host.h"
#include "workflow/unique_fd.h"

namespace quellbrook::standin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blocking socket client, so the tests see the relay's bytes with no HTTP library in between.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Only a guard against a hung test, never a measurement.
        timeval guard{10, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }

    std::uint16_t localPort() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void send(std::string_view bytes)
    {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until the text holds `ending` or the stream ends.
    std::string readUntil(std::string_view ending)
    {
        std::string text;
        char buffer[4096];
        while (text.find(ending) == std::string::npos) {
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // True when the stream ends cleanly within the guard time.
    bool endsCleanly()
    {
        char byte;
        return ::recv(fd_.get(), &byte, 1, 0) == 0;
    }

private:
    UniqueFd fd_;
    bool connected_ = false;
};

std::string Get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: relay\r\n\r\n"; }

class LatencyRelayTest : public testing::Test {
protected:
    LatencyRelayTest()
    {
        host.onAny([](const RecordedRequest& request) { return Reply::Html("answer to " + request.target); });
    }

    StandInHost host;
};

TEST_F(LatencyRelayTest, ANewConnectionCostsTwoRoundTripsAndAKeptOneOne)
{
    // Long enough that a busy machine's scheduling cannot pass for the relay's own delay.
    constexpr auto kOneWay = 150ms;
    LatencyRelay relay(host.port(), kOneWay);
    EXPECT_EQ(relay.roundTrip(), 300ms);
    // The handshake's round trip runs from the connect, which comes before the first send.
    const Clock::time_point connecting = Clock::now();
    Client client(relay.port());
    ASSERT_TRUE(client.connected());

    client.send(Get("/first"));
    EXPECT_NE(client.readUntil("answer to /first").find("answer to /first"), std::string::npos);
    const auto first = Clock::now() - connecting;
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_GE(relay.requests()[0].reachesServer - connecting, 3 * kOneWay);  // after the handshake, one way
    EXPECT_GE(Clock::now() - relay.requests()[0].reachesServer, kOneWay);

    const Clock::time_point sent = Clock::now();
    client.send(Get("/second"));
    EXPECT_NE(client.readUntil("answer to /second").find("answer to /second"), std::string::npos);
    const auto second = Clock::now() - sent;

    EXPECT_GE(first, 4 * kOneWay);  // handshake, request, answer
    EXPECT_GE(second, 2 * kOneWay);
    EXPECT_LT(second, first);  // the kept connection pays no second handshake
}

TEST_F(LatencyRelayTest, CountsConnectionsAndRequestsWithTheirClientPorts)
{
    LatencyRelay relay(host.port(), 1ms);
    Client first(relay.port());
    ASSERT_TRUE(first.connected());
    // A body that looks like a request must not count as one, whether sized or chunked.
    const std::string inner = Get("/not-a-request");
    first.send("POST /sized HTTP/1.1\r\nHost: relay\r\ncontent-length: " + std::to_string(inner.size()) + "\r\n\r\n" +
               inner);
    first.readUntil("answer to /sized");
    char innerSize[16];
    std::snprintf(innerSize, sizeof innerSize, "%zx", inner.size());
    first.send("POST /chunked HTTP/1.1\r\nHost: relay\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nGET /\r\n" +
               std::string(innerSize) + "\r\n" + inner + "\r\n0\r\n\r\n");
    first.readUntil("answer to /chunked");
    first.send(Get("/third"));
    first.readUntil("answer to /third");

    Client second(relay.port());
    ASSERT_TRUE(second.connected());
    second.send(Get("/fourth"));
    second.readUntil("answer to /fourth");

    EXPECT_EQ(relay.connections(), 2u);
    const std::vector<RelayedRequest> requests = relay.requests();
    ASSERT_EQ(requests.size(), 4u);
    const struct {
        std::size_t connection;
        std::uint16_t clientPort;
        const char* requestLine;
    } expected[] = {{1, first.localPort(), "POST /sized HTTP/1.1"},
                    {1, first.localPort(), "POST /chunked HTTP/1.1"},
                    {1, first.localPort(), "GET /third HTTP/1.1"},
                    {2, second.localPort(), "GET /fourth HTTP/1.1"}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].connection, expected[i].connection) << i;
        EXPECT_EQ(requests[i].clientPort, expected[i].clientPort) << i;
        EXPECT_EQ(requests[i].requestLine, expected[i].requestLine) << i;
    }
    EXPECT_EQ(host.requests().size(), 4u);

    relay.clearCounts();
    EXPECT_EQ(relay.connections(), 0u);
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(LatencyRelayTest, PassesTheServersCloseOnToTheClient)
{
    host.on("/last", [](const auto&) { return Reply::Html("bye").closeAfter(); });
    LatencyRelay relay(host.port(), 1ms);
    Client client(relay.port());
    client.send(Get("/last"));
    EXPECT_NE(client.readUntil("bye").find("bye"), std::string::npos);
    EXPECT_TRUE(client.endsCleanly());
}

TEST_F(LatencyRelayTest, StopsAtOnceWithConnectionsOpen)
{
    host.on("/silent", [](const auto&) { return Reply::NeverAnswer(); });
    const Clock::time_point start = Clock::now();
    {
        LatencyRelay relay(host.port(), 1ms);
        Client client(relay.port());
        client.send(Get("/silent"));
        ASSERT_TRUE(host.waitForRequests(1, 5s));
    }
    EXPECT_LT(Clock::now() - start, 5s);  // the fault it guards against is a hang
}

}  // namespace
}  // namespace quellbrook::standin
