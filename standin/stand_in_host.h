#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellbrook::standin {

// One request exactly as the host received it.
struct RecordedRequest {
    std::string raw;      // every byte received for this request, head and body (chunk framing included)
    std::string method;   // "GET"
    std::string target;   // as sent: "/file/1?x=y"
    std::string path;     // target without the query
    std::string query;    // after '?', empty if none
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent, values trimmed
    std::string body;  // by Content-Length, or the decoded chunks of a chunked body

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// What the host does on the connection after reading a request. By default the connection stays
// open for the client's next request; it is closed after the reply when the script says
// closeAfter(), when the request asked for it (Connection: close) or was not HTTP/1.1, and
// always after Raw, endlessBody, a spent resetAfter, thenStall and NeverAnswer. Requests that
// arrive after one whose reply closes or stalls are neither recorded nor answered.
class Reply {
public:
    // "HTTP/1.1 <code> <reason>"; an empty reason is filled in from the code.
    static Reply Status(int code, std::string reason = {});
    // 200 with that body and Content-Type.
    static Reply Html(std::string body, std::string contentType = "text/html; charset=utf-8");
    // The code with a Location header and an empty body.
    static Reply Redirect(int code, std::string location);
    // Exactly these bytes (no head is added), then close.
    static Reply Raw(std::string bytes);
    // Reads the request and never writes; the connection stays open until the client or the host goes.
    static Reply NeverAnswer();

    // Headers go out in the order given. Content-Length is added after them unless one of that
    // name or a Transfer-Encoding was given, the body is endless, or the status carries no body.
    Reply& header(std::string name, std::string value);
    Reply& body(std::string bytes);
    // The body as those bytes of a file held elsewhere, sent without a copy (a large served file).
    Reply& sharedBody(std::shared_ptr<const std::string> file, std::size_t offset, std::size_t length);

    // Sends the reply in pieces of this many bytes with the pause between them.
    Reply& drip(std::size_t chunkBytes, std::chrono::milliseconds pause);
    // After the bytes, keeps the connection open in silence until the client or the host goes.
    Reply& thenStall();
    // Sends only this many bytes of the reply, then resets the connection (SO_LINGER 0). A shorter
    // reply goes out whole and the connection carries on as usual.
    Reply& resetAfter(std::size_t bytes);
    // After the head and the body, sends the body again (or filler bytes when it is empty)
    // until the client closes or the host stops. No Content-Length is added.
    Reply& endlessBody();
    // Adds "Connection: close" (unless a Connection header was given) and closes after the reply.
    Reply& closeAfter();

    // How the host carries the script out; the tests may read it too.
    struct Delivery {
        std::size_t dripBytes = 0;  // 0: all at once
        std::chrono::milliseconds dripPause{0};
        std::optional<std::size_t> resetAfter;
        bool silent = false;  // write nothing at all
        bool stall = false;
        bool endless = false;
        bool close = false;
    };
    // The bytes that go out first: status line, headers, blank line and the body (left out for a
    // HEAD request), or the raw bytes.
    std::string wireBytes(bool headRequest = false) const;
    // The same without the body: the head, or the raw bytes.
    std::string headBytes() const;
    std::string_view bodyBytes() const;
    const Delivery& delivery() const { return delivery_; }

private:
    Reply() = default;
    bool hasHeader(std::string_view name) const;

    std::optional<std::string> raw_;
    int code_ = 200;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::shared_ptr<const std::string> body_;
    std::size_t bodyOffset_ = 0;
    std::size_t bodyLength_ = 0;
    Delivery delivery_;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, a thread per connection, that records
// every request and answers from scripted handlers. A handler that throws gets a 500 and a close.
class StandInHost {
public:
    StandInHost();
    // On a fixed port, for the offline demo whose tool has the address built in; 0 picks a free one.
    explicit StandInHost(std::uint16_t port);
    // The port is taken (so url() is known) but connections are refused until listen(), so that
    // the handlers can be set first and no early request meets an empty 404.
    enum class Listening { Now, OnListen };
    StandInHost(std::uint16_t port, Listening listening);
    // Stops promptly: stalled and idle connections are closed and every thread is joined.
    ~StandInHost();
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    // Starts answering, for a host made with Listening::OnListen; once only, later calls do nothing.
    void listen();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by the path and query.
    std::string url(std::string_view pathAndQuery = "") const;

    // Exact path match, query left out. Either may be called while serving; a later call for the
    // same path replaces the earlier handler.
    void on(std::string path, Handler handler);
    // For every path without its own handler; without one the answer is an empty 404.
    void onAny(Handler handler);

    // A copy, in arrival order (a request is recorded before its handler runs).
    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // True once at least that many requests are recorded, false when the timeout passes first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 with nothing listening (bound, then closed), for "connection refused" cases.
std::uint16_t UnusedLoopbackPort();

}  // namespace quellbrook::standin
