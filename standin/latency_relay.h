#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook::standin {

// One HTTP request head as it passed through the relay towards the server.
struct RelayedRequest {
    std::size_t connection = 0;    // 1 for the first connection the relay accepted, and so on
    std::uint16_t clientPort = 0;  // the client's side of that connection
    std::string requestLine;       // "GET /file/1 HTTP/1.1"
    // When its first bytes reach the server; its answer reaches the client one delay after that.
    std::chrono::steady_clock::time_point reachesServer;
};

// A loopback TCP relay in front of a server on 127.0.0.1 that makes this machine look like a real
// network: every chunk waits the one-way delay in each direction, and a new connection's first
// bytes reach the server one round trip later still, as if a TCP handshake came first. A request
// on a new connection thus costs two round trips and one on a kept connection one. It counts the
// connections and the HTTP requests that pass, so a test can tell whether a client reused one.
class LatencyRelay {
public:
    LatencyRelay(std::uint16_t serverPort, std::chrono::milliseconds oneWayDelay);
    // Stops at once: open connections are closed, whatever is still in flight is dropped.
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<relay port>" followed by the path and query.
    std::string url(std::string_view pathAndQuery = "") const;
    std::chrono::milliseconds roundTrip() const;

    // Connections accepted since the start or the last clearCounts().
    std::size_t connections() const;
    // In the order the relay read them from the clients.
    std::vector<RelayedRequest> requests() const;
    void clearCounts();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quellbrook::standin
