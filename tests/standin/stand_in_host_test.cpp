#include "standin/stand_in_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workflow/unique_fd.h"

namespace quellbrook::standin {
namespace {

// A plain blocking socket client, so the tests see the bytes with no HTTP library in between.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Only a guard against a hung test, never a measurement.
        timeval guard{10, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        connectErrno_ = connected_ ? 0 : errno;
    }
    bool connected() const { return connected_; }
    int connectErrno() const { return connectErrno_; }

    void send(std::string_view bytes)
    {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // One recv: the bytes, empty at end of stream; lastErrno() tells a failure apart.
    std::string readSome()
    {
        char buffer[65536];
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        lastErrno_ = n < 0 ? errno : 0;
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    int lastErrno() const { return lastErrno_; }

    // Every read until the stream ends or fails.
    std::vector<std::string> readChunksToEnd()
    {
        std::vector<std::string> chunks;
        for (std::string chunk = readSome(); !chunk.empty(); chunk = readSome())
            chunks.push_back(chunk);
        return chunks;
    }
    std::string readToEnd()
    {
        std::string all;
        for (const std::string& chunk : readChunksToEnd())
            all += chunk;
        return all;
    }

private:
    UniqueFd fd_;
    bool connected_ = false;
    int connectErrno_ = 0;
    int lastErrno_ = 0;
};

std::string Answer(std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(StandInHost, RecordsPipelinedRequestsByteForByteOnOneConnection)
{
    StandInHost host;
    host.onAny([](const RecordedRequest& r) { return Reply::Status(200).body(r.method + " " + r.body); });

    const std::vector<std::string> sent = {
        "GET /file/1?x=y&z= HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Spaced:   padded value  \r\nx-spaced: second\r\n\r\n",
        "POST /form HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\na=1&b=%E4%B",
        "POST /chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nT: v\r\n\r\n",
        "GET /last HTTP/1.1\r\nConnection: close\r\n\r\n",
    };
    std::string stream;
    for (const std::string& s : sent)
        stream += s;

    Client client(host.port());
    ASSERT_TRUE(client.connected());
    // Split inside a head and again inside a body, so neither arrives whole.
    client.send(stream.substr(0, 40));
    client.send(stream.substr(40, sent[0].size() + sent[1].size() - 45));
    client.send(stream.substr(sent[0].size() + sent[1].size() - 5));
    // Every answer on the one connection, which the host closes only after the one that asked.
    EXPECT_EQ(client.readToEnd(), Answer("GET ") + Answer("POST a=1&b=%E4%B") + Answer("POST abcde") + Answer("GET "));

    std::vector<RecordedRequest> got = host.requests();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(got[i].raw, sent[i]) << i;

    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/file/1?x=y&z=");
    EXPECT_EQ(got[0].path, "/file/1");
    EXPECT_EQ(got[0].query, "x=y&z=");
    EXPECT_EQ(got[0].version, "HTTP/1.1");
    EXPECT_EQ(got[0].header("x-SPACED"), "padded value");
    ASSERT_EQ(got[0].headers.size(), 3u);
    EXPECT_EQ(got[0].headers[2], (std::pair<std::string, std::string>{"x-spaced", "second"}));
    EXPECT_EQ(got[0].header("Missing"), "");
    EXPECT_EQ(got[1].query, "");
    EXPECT_EQ(got[2].path, "/chunks");
}

struct ScriptCase {
    const char* name;
    std::function<Reply()> script;
    std::string expected;  // every byte the client reads before the host closes
};

TEST(StandInHost, SendsScriptedRepliesExactly)
{
    const std::vector<ScriptCase> cases = {
        {"status with headers in order",
         [] { return Reply::Status(201).header("X-B", "2").header("X-A", "1").body("hello").closeAfter(); },
         "HTTP/1.1 201 Created\r\nX-B: 2\r\nX-A: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
        {"own reason, own length, own connection header",
         [] {
             return Reply::Status(299, "Odd")
                 .header("content-length", "3")
                 .header("Connection", "x")
                 .body("abcdef")
                 .closeAfter();
         },
         "HTTP/1.1 299 Odd\r\ncontent-length: 3\r\nConnection: x\r\n\r\nabcdef"},
        {"html", [] { return Reply::Html("<p>\xE4\xB8\xAD</p>").closeAfter(); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n"
         "Connection: close\r\n\r\n<p>\xE4\xB8\xAD</p>"},
        {"redirect", [] { return Reply::Redirect(302, "/elsewhere").closeAfter(); },
         "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"chunked by hand",
         [] {
             return Reply::Status(200).header("Transfer-Encoding", "chunked").body("1\r\nz\r\n0\r\n\r\n").closeAfter();
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\nz\r\n0\r\n\r\n"},
        {"raw", [] { return Reply::Raw("not http at all"); }, "not http at all"},
        {"default 404", nullptr, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandInHost host;
        if (c.script)
            host.on("/x", [&](const RecordedRequest&) { return c.script(); });
        Client client(host.port());
        ASSERT_TRUE(client.connected());
        client.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
        if (c.script) {
            EXPECT_EQ(client.readToEnd(), c.expected);
        } else {
            // The 404 keeps the connection open, so read just its length.
            std::string got;
            while (got.size() < c.expected.size()) {
                std::string more = client.readSome();
                ASSERT_FALSE(more.empty());
                got += more;
            }
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(StandInHost, DripsTheReplyInPieces)
{
    StandInHost host;
    const std::string body(40, 'd');
    host.on("/slow", [&](const RecordedRequest&) {
        return Reply::Status(200).body(body).drip(7, std::chrono::milliseconds(40)).closeAfter();
    });
    Client client(host.port());
    ASSERT_TRUE(client.connected());
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    std::vector<std::string> reads = client.readChunksToEnd();
    EXPECT_GT(reads.size(), 1u);
    std::string all;
    for (const std::string& r : reads)
        all += r;
    EXPECT_EQ(all, Reply::Status(200).body(body).closeAfter().wireBytes());
}

TEST(StandInHost, ResetsAfterTheGivenBytes)
{
    for (bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless body" : "finite body");
        StandInHost host;
        host.on("/cut", [&](const RecordedRequest&) {
            Reply reply = Reply::Status(200).body(std::string(5000, 'b')).resetAfter(1234);
            return endless ? std::move(reply.endlessBody()) : reply;
        });
        Client client(host.port());
        ASSERT_TRUE(client.connected());
        client.send("GET /cut HTTP/1.1\r\n\r\n");
        std::string got = client.readToEnd();
        EXPECT_EQ(client.lastErrno(), ECONNRESET);
        ASSERT_EQ(got.size(), 1234u);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST(StandInHost, StopsWithConnectionsHangingInEveryWay)
{
    auto host = std::make_unique<StandInHost>();
    host->on("/never", [](const RecordedRequest&) { return Reply::NeverAnswer(); });
    host->on("/stall", [](const RecordedRequest&) { return Reply::Html("part").thenStall(); });
    host->on("/flood", [](const RecordedRequest&) { return Reply::Status(200).endlessBody(); });
    host->on("/slow", [](const RecordedRequest&) { return Reply::Html("x").drip(1, std::chrono::hours(1)); });

    std::vector<std::unique_ptr<Client>> clients;
    for (const char* path : {"/never", "/stall", "/flood", "/slow"}) {
        clients.push_back(std::make_unique<Client>(host->port()));
        ASSERT_TRUE(clients.back()->connected());
        clients.back()->send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    }
    clients.push_back(std::make_unique<Client>(host->port()));  // idle: never sends a byte
    ASSERT_TRUE(host->waitForRequests(4, std::chrono::seconds(10)));

    // The flood client reads nothing, so its sender ends up blocked on a full socket.
    host.reset();
    for (auto& client : clients) {
        client->readToEnd();
        EXPECT_NE(client->lastErrno(), EAGAIN) << "the stopped host left a connection open";
    }
}

// The demo host prints its addresses only after listen(): a request of its first moment must not
// meet a host that has no routes yet.
TEST(StandInHost, AHostThatListensLaterRefusesUntilItsRoutesAreSet)
{
    StandInHost host(0, StandInHost::Listening::OnListen);
    ASSERT_NE(host.port(), 0);
    {
        Client early(host.port());
        EXPECT_FALSE(early.connected()) << "connections are taken before the routes are set";
        EXPECT_EQ(early.connectErrno(), ECONNREFUSED);
    }
    host.on("/page", [](const RecordedRequest&) { return Reply::Html("ready"); });
    host.listen();
    host.listen();  // a second call changes nothing

    Client client(host.port());
    ASSERT_TRUE(client.connected());
    client.send("GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = client.readToEnd();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nready")) << reply;
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST(StandInHost, UnusedPortRefusesConnections)
{
    Client client(UnusedLoopbackPort());
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.connectErrno(), ECONNREFUSED);
}

}  // namespace
}  // namespace quellbrook::standin
