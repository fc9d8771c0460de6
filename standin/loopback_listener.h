#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "workflow/unique_fd.h"

namespace quellbrook::standin {

// A TCP listener on 127.0.0.1 that serves each connection it accepts on a thread of its own. Its
// destruction stops the accepting, wakes every connection still open (each one's waits watch
// the connection's stopFd beside its socket) and joins them all, so nothing it started outlives it.
class LoopbackListener {
public:
    enum class Sockets { Blocking, NonBlocking };
    struct Connection {
        UniqueFd socket;
        std::uint16_t peerPort = 0;  // the client's side
        std::size_t number = 0;      // 1 for the first connection accepted, and so on
        int stopFd = -1;             // readable once the listener shuts down, and from then on
    };
    using Serve = std::function<void(Connection)>;
    // Later: the port is taken at once, but connections are refused until Listen.
    enum class Start { Now, Later };

    // Port 0 takes any free one. Throws std::system_error when it cannot take the port or listen.
    LoopbackListener(std::uint16_t port, Sockets sockets, Serve serve, Start start = Start::Now);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Starts accepting connections, once; throws std::system_error when it cannot.
    void Listen();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by the path and query.
    std::string url(std::string_view pathAndQuery) const;
    // Connections accepted so far; each is counted before its thread starts.
    std::size_t accepted() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quellbrook::standin
