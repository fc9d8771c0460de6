#include "standin/latency_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

#include "standin/loopback_listener.h"
#include "workflow/ascii_text.h"
#include "workflow/text_trim.h"
#include "workflow/unique_fd.h"

namespace quellbrook::standin {
namespace {

using Clock = std::chrono::steady_clock;

// A client that sends a head larger than this is not HTTP the relay can count; it still relays it.
constexpr std::size_t kMaxCountedHead = 1u << 20;
constexpr std::size_t kReadBytes = std::size_t{64} * 1024;

UniqueFd ConnectToLoopback(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

// Small chunks must not wait for Nagle's algorithm: the delay the relay adds is the only one.
void SendAtOnce(int socket)
{
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool SendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void ResetOnClose(int socket)
{
    linger abort{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Finds where each HTTP request in a client's byte stream starts, skipping the bodies by their
// Content-Length or their chunks, and hands each request line on.
class RequestCounter {
public:
    template <typename OnRequest>
    void feed(std::string_view bytes, OnRequest&& onRequest)
    {
        while (!bytes.empty() && !lost_) {
            if (bodyLeft_ > 0) {
                const std::size_t skipped = std::min<std::size_t>(bodyLeft_, bytes.size());
                bodyLeft_ -= skipped;
                bytes.remove_prefix(skipped);
                if (bodyLeft_ == 0 && chunked_)
                    stage_ = Stage::ChunkEnd;
                continue;
            }
            const std::size_t lineEnd = bytes.find('\n');
            line_.append(bytes.substr(0, lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1));
            bytes.remove_prefix(lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
            if (line_.size() > kMaxCountedHead) {
                lost_ = true;
                return;
            }
            if (lineEnd == std::string_view::npos)
                return;
            std::string line = std::move(line_);
            line_.clear();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            takeLine(line, onRequest);
        }
    }

private:
    enum class Stage { RequestLine, Headers, ChunkSize, ChunkEnd, Trailers };

    template <typename OnRequest>
    void takeLine(const std::string& line, OnRequest& onRequest)
    {
        switch (stage_) {
            case Stage::RequestLine:
                if (line.empty())
                    return;  // stray line ends between requests are allowed
                onRequest(line);
                contentLength_ = 0;
                chunked_ = false;
                stage_ = Stage::Headers;
                return;
            case Stage::Headers:
                if (line.empty())
                    return endHead();
                takeHeader(line);
                return;
            case Stage::ChunkSize:
                bodyLeft_ = std::strtoull(line.c_str(), nullptr, 16);
                stage_ = bodyLeft_ == 0 ? Stage::Trailers : Stage::ChunkSize;
                return;
            case Stage::ChunkEnd:
                stage_ = Stage::ChunkSize;
                return;
            case Stage::Trailers:
                if (line.empty())
                    stage_ = Stage::RequestLine;
                return;
        }
    }

    void takeHeader(std::string_view line)
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const std::string_view name = line.substr(0, colon);
        const std::string value(TrimSpacesAndTabs(line.substr(colon + 1)));
        if (EqualsIgnoringAsciiCase(name, "Content-Length"))
            contentLength_ = std::strtoull(value.c_str(), nullptr, 10);
        if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding") && EqualsIgnoringAsciiCase(value, "chunked"))
            chunked_ = true;
    }

    void endHead()
    {
        if (chunked_) {
            stage_ = Stage::ChunkSize;
            return;
        }
        bodyLeft_ = contentLength_;
        stage_ = Stage::RequestLine;
    }

    Stage stage_ = Stage::RequestLine;
    std::string line_;
    unsigned long long contentLength_ = 0;
    unsigned long long bodyLeft_ = 0;
    bool chunked_ = false;
    bool lost_ = false;
};

// Bytes read from one side, waiting for their moment to reach the other.
struct InFlight {
    Clock::time_point due;
    std::string bytes;
    bool end = false;    // the sender finished: pass the end of stream on
    bool reset = false;  // the sender failed: reset both sides
};

struct Direction {
    Direction(int source, int sink) : from(source), to(sink) {}
    int from;
    int to;
    std::deque<InFlight> queue;
    bool readEnded = false;
    bool writeEnded = false;
};

}  // namespace

struct LatencyRelay::State {
    std::uint16_t serverPort = 0;
    Clock::duration delay{};

    mutable std::mutex mutex;
    std::size_t acceptedAtClear = 0;
    std::vector<RelayedRequest> requests;
    // Last, so it is gone, its connections joined, before what they use.
    std::optional<LoopbackListener> listener;

    void relay(LoopbackListener::Connection connection);
};

void LatencyRelay::State::relay(LoopbackListener::Connection connection)
{
    const UniqueFd client = std::move(connection.socket);
    const int stopRead = connection.stopFd;
    const Clock::time_point accepted = Clock::now();
    // The client's connect() returned at once on loopback; its first bytes wait out the handshake's
    // round trip instead.
    const Clock::time_point handshakeDone = accepted + 2 * delay;
    UniqueFd server = ConnectToLoopback(serverPort);
    if (!server)
        return;
    SendAtOnce(client.get());
    SendAtOnce(server.get());

    Direction up(client.get(), server.get());
    Direction down(server.get(), client.get());
    RequestCounter counter;
    Clock::time_point reachesServer;
    const auto count = [&](const std::string& requestLine) {
        std::lock_guard lock(mutex);
        requests.push_back({connection.number, connection.peerPort, requestLine, reachesServer});
    };

    const auto readSide = [&](Direction& direction, Clock::time_point earliest) {
        char buffer[kReadBytes];
        const ssize_t n = ::recv(direction.from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            return;
        const Clock::time_point due = std::max(Clock::now(), earliest) + delay;
        if (n <= 0) {
            direction.readEnded = true;
            direction.queue.push_back({due, {}, true, n < 0});
            return;
        }
        std::string bytes(buffer, static_cast<std::size_t>(n));
        if (&direction == &up) {
            reachesServer = due;
            counter.feed(bytes, count);
        }
        direction.queue.push_back({due, std::move(bytes)});
    };

    // False once the connection is over (a reset passed on, or a side gone).
    const auto deliverDue = [&](Direction& direction) {
        while (!direction.queue.empty() && direction.queue.front().due <= Clock::now()) {
            InFlight next = std::move(direction.queue.front());
            direction.queue.pop_front();
            if (next.reset) {
                ResetOnClose(client.get());
                ResetOnClose(server.get());
                return false;
            }
            if (next.end) {
                ::shutdown(direction.to, SHUT_WR);
                direction.writeEnded = true;
                return true;
            }
            if (!SendAll(direction.to, next.bytes))
                return false;
        }
        return true;
    };

    while (!(up.writeEnded && down.writeEnded)) {
        std::optional<Clock::time_point> wake;
        for (const Direction* direction : {&up, &down}) {
            if (!direction->queue.empty())
                wake = std::min(wake.value_or(Clock::time_point::max()), direction->queue.front().due);
        }
        pollfd fds[3] = {{stopRead, POLLIN, 0},
                         {up.readEnded ? -1 : client.get(), POLLIN, 0},
                         {down.readEnded ? -1 : server.get(), POLLIN, 0}};
        timespec timeout{};
        if (wake) {
            const auto wait = std::max(Clock::duration::zero(), *wake - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        const int n = ::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0)
            readSide(up, handshakeDone);
        if (fds[2].revents != 0)
            readSide(down, Clock::time_point::min());
        if (!deliverDue(up) || !deliverDue(down))
            return;
    }
}

LatencyRelay::LatencyRelay(std::uint16_t serverPort, std::chrono::milliseconds oneWayDelay)
    : state_(std::make_unique<State>())
{
    state_->serverPort = serverPort;
    state_->delay = oneWayDelay;
    // Blocking sockets: a relayed chunk is sent whole before the next is read.
    state_->listener.emplace(
        0, LoopbackListener::Sockets::Blocking,
        [state = state_.get()](LoopbackListener::Connection connection) { state->relay(std::move(connection)); });
}

LatencyRelay::~LatencyRelay() { state_->listener.reset(); }

std::uint16_t LatencyRelay::port() const { return state_->listener->port(); }

std::string LatencyRelay::url(std::string_view pathAndQuery) const { return state_->listener->url(pathAndQuery); }

std::chrono::milliseconds LatencyRelay::roundTrip() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(2 * state_->delay);
}

std::size_t LatencyRelay::connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->listener->accepted() - state_->acceptedAtClear;
}

std::vector<RelayedRequest> LatencyRelay::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void LatencyRelay::clearCounts()
{
    std::lock_guard lock(state_->mutex);
    state_->acceptedAtClear = state_->listener->accepted();
    state_->requests.clear();
}

}  // namespace quellbrook::standin
