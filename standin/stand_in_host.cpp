#include "standin/stand_in_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "standin/loopback_listener.h"
#include "workflow/ascii_text.h"
#include "workflow/unique_fd.h"

namespace quellbrook::standin {
namespace {

// Beyond these the host answers with an error and closes, so a runaway client cannot eat memory.
constexpr std::size_t kMaxHeadBytes = 1u << 20;
constexpr std::size_t kMaxBodyBytes = 64u << 20;
// How long a closing connection waits for the client to finish sending before it gives up; reading
// those leftovers keeps the kernel from answering them with a reset that would eat our reply.
constexpr int kLingerMs = 2000;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

bool ContainsToken(std::string_view value, std::string_view token)
{
    std::string lowered(value);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), AsciiLower);
    return lowered.find(token) != std::string::npos;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view ReasonFor(int code)
{
    switch (code) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Unknown";
    }
}

// ---- reading requests -------------------------------------------------------------------------

enum class Parse { NeedHead, NeedBody, Done, Bad, TooLarge };

struct ParseResult {
    Parse outcome = Parse::NeedHead;
    std::size_t consumed = 0;
};

// Where the head ends (just past its blank line), or npos. A bare LF is taken as a line end too.
std::size_t HeadEnd(std::string_view buffer)
{
    for (std::size_t i = buffer.find('\n'); i != std::string_view::npos; i = buffer.find('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n')
            return i + 2;
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n')
            return i + 3;
    }
    return std::string_view::npos;
}

bool ParseHead(std::string_view head, RecordedRequest& out)
{
    std::size_t lineEnd = head.find('\n');
    std::string_view requestLine = Trim(head.substr(0, lineEnd));
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return false;
    out.method = std::string(requestLine.substr(0, sp1));
    out.target = std::string(Trim(requestLine.substr(sp1 + 1, sp2 - sp1 - 1)));
    out.version = std::string(requestLine.substr(sp2 + 1));
    if (out.method.empty() || out.target.empty() || !out.version.starts_with("HTTP/"))
        return false;
    // A request sent to a proxy names the whole address ("GET http://share.example/file/1"): the
    // host serves it as one of its own, so that a test can stand it in for a proxy too.
    std::string_view local = out.target;
    if (local.starts_with("http://")) {
        const std::size_t slash = local.find('/', std::string_view("http://").size());
        local = slash == std::string_view::npos ? std::string_view("/") : local.substr(slash);
    }
    std::size_t q = local.find('?');
    out.path = std::string(local.substr(0, q));
    out.query = q == std::string_view::npos ? std::string() : std::string(local.substr(q + 1));

    std::size_t pos = lineEnd + 1;
    while (pos < head.size()) {
        std::size_t end = head.find('\n', pos);
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }
    return true;
}

// Decodes a chunked body from the start of data; Done with the bytes used, NeedBody, or Bad.
ParseResult ParseChunked(std::string_view data, std::string& body)
{
    body.clear();
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = data.find("\r\n", pos);
        if (eol == std::string_view::npos)
            return {data.size() - pos > 1024 ? Parse::Bad : Parse::NeedBody, 0};
        std::string_view sizeText = Trim(data.substr(pos, eol - pos));
        sizeText = sizeText.substr(0, sizeText.find(';'));
        std::size_t size = 0;
        if (sizeText.empty() || sizeText.size() > 8)
            return {Parse::Bad, 0};
        for (char c : sizeText) {
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return {Parse::Bad, 0};
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        pos = eol + 2;
        if (size == 0) {
            for (;;) {  // trailers up to the blank line
                eol = data.find("\r\n", pos);
                if (eol == std::string_view::npos)
                    return {Parse::NeedBody, 0};
                bool blank = eol == pos;
                pos = eol + 2;
                if (blank)
                    return {Parse::Done, pos};
            }
        }
        if (body.size() + size > kMaxBodyBytes)
            return {Parse::TooLarge, 0};
        if (data.size() < pos + size + 2)
            return {Parse::NeedBody, 0};
        if (data.substr(pos + size, 2) != "\r\n")
            return {Parse::Bad, 0};
        body.append(data.substr(pos, size));
        pos += size + 2;
    }
}

// Reads one request from the front of the buffer. On Done, out holds it and consumed is its length.
ParseResult ParseRequest(std::string_view buffer, RecordedRequest& out)
{
    std::size_t headEnd = HeadEnd(buffer);
    if (headEnd == std::string_view::npos) {
        return {buffer.size() > kMaxHeadBytes ? Parse::TooLarge : Parse::NeedHead, 0};
    }
    out = RecordedRequest{};
    if (!ParseHead(buffer.substr(0, headEnd), out))
        return {Parse::Bad, 0};

    std::string_view rest = buffer.substr(headEnd);
    if (ContainsToken(out.header("Transfer-Encoding"), "chunked")) {
        ParseResult chunked = ParseChunked(rest, out.body);
        if (chunked.outcome != Parse::Done)
            return chunked;
        out.raw = std::string(buffer.substr(0, headEnd + chunked.consumed));
        return {Parse::Done, out.raw.size()};
    }
    std::size_t length = 0;
    std::string lengthText = out.header("Content-Length");
    if (!lengthText.empty()) {
        if (lengthText.size() > 12 ||
            !std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return {Parse::Bad, 0};
        }
        length = std::stoull(lengthText);
        if (length > kMaxBodyBytes)
            return {Parse::TooLarge, 0};
    }
    if (rest.size() < length)
        return {Parse::NeedBody, 0};
    out.body = std::string(rest.substr(0, length));
    out.raw = std::string(buffer.substr(0, headEnd + length));
    return {Parse::Done, out.raw.size()};
}

// ---- one connection's socket ------------------------------------------------------------------

enum class Io { Ok, Closed, Stopped };

// A non-blocking connected socket whose every wait also watches the host's stop signal.
class Link {
public:
    Link(UniqueFd socket, int stopFd) : socket_(std::move(socket)), stopFd_(stopFd) {}

    // Appends whatever arrives next.
    Io receive(std::string& into, int timeoutMs = -1)
    {
        for (;;) {
            char buffer[16384];
            ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
                return Io::Ok;
            }
            if (n == 0)
                return Io::Closed;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Io::Closed;
            Io ready = wait(POLLIN, timeoutMs);
            if (ready != Io::Ok)
                return ready;
        }
    }

    Io sendAll(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Io::Closed;
            Io ready = wait(POLLOUT, -1);
            if (ready != Io::Ok)
                return ready;
        }
        return Io::Ok;
    }

    // Sleeps, waking early only when the host stops.
    Io pause(std::chrono::milliseconds duration)
    {
        pollfd stop{stopFd_, POLLIN, 0};
        int n = ::poll(&stop, 1, static_cast<int>(duration.count()));
        return n > 0 ? Io::Stopped : Io::Ok;
    }

    // Keeps reading and dropping bytes until the client closes or the host stops.
    void stall()
    {
        std::string discard;
        while (receive(discard) == Io::Ok)
            discard.clear();
    }

    // Half-closes and lets the client finish, so unread bytes do not turn our close into a reset.
    void closeGently()
    {
        ::shutdown(socket_.get(), SHUT_WR);
        std::string discard;
        while (receive(discard, kLingerMs) == Io::Ok)
            discard.clear();
    }

    // The close that follows (when socket_ goes) becomes a reset.
    void armReset()
    {
        linger hard{1, 0};
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

private:
    // Ok when the socket is ready; Closed on timeout or error.
    Io wait(short events, int timeoutMs)
    {
        pollfd fds[2] = {{socket_.get(), events, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Io::Closed;
            if (fds[1].revents != 0)
                return Io::Stopped;
            return Io::Ok;
        }
    }

    UniqueFd socket_;
    int stopFd_;
};

// Carries out a reply's bytes under its drip and reset settings.
class ReplySender {
public:
    ReplySender(Link& link, const Reply::Delivery& delivery) : link_(link), delivery_(delivery) {}

    Io send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (delivery_.resetAfter && sent_ >= *delivery_.resetAfter)
                return Io::Closed;
            std::size_t piece = bytes.size();
            if (delivery_.dripBytes > 0) {
                if (sent_ > 0) {
                    Io slept = link_.pause(delivery_.dripPause);
                    if (slept != Io::Ok)
                        return slept;
                }
                piece = std::min(piece, delivery_.dripBytes);
            }
            if (delivery_.resetAfter)
                piece = std::min(piece, *delivery_.resetAfter - sent_);
            Io io = link_.sendAll(bytes.substr(0, piece));
            if (io != Io::Ok)
                return io;
            sent_ += piece;
            bytes.remove_prefix(piece);
        }
        return Io::Ok;
    }

    bool budgetSpent() const { return delivery_.resetAfter && sent_ >= *delivery_.resetAfter; }

private:
    Link& link_;
    const Reply::Delivery& delivery_;
    std::size_t sent_ = 0;
};

bool ClientWantsClose(const RecordedRequest& request)
{
    // An HTTP/1.0 client would want "Connection: keep-alive" echoed to stay; closing is simpler.
    return request.version != "HTTP/1.1" || ContainsToken(request.header("Connection"), "close");
}

}  // namespace

// ---- RecordedRequest and Reply ----------------------------------------------------------------

std::string RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (SameName(key, name))
            return value;
    }
    return {};
}

Reply Reply::Status(int code, std::string reason)
{
    Reply reply;
    reply.code_ = code;
    reply.reason_ = reason.empty() ? std::string(ReasonFor(code)) : std::move(reason);
    return reply;
}

Reply Reply::Html(std::string body, std::string contentType)
{
    Reply reply = Status(200);
    reply.header("Content-Type", std::move(contentType)).body(std::move(body));
    return reply;
}

Reply Reply::Redirect(int code, std::string location)
{
    Reply reply = Status(code);
    reply.header("Location", std::move(location));
    return reply;
}

Reply Reply::Raw(std::string bytes)
{
    Reply reply;
    reply.raw_ = std::move(bytes);
    reply.delivery_.close = true;
    return reply;
}

Reply Reply::NeverAnswer()
{
    Reply reply;
    reply.delivery_.silent = true;
    reply.delivery_.stall = true;
    return reply;
}

Reply& Reply::header(std::string name, std::string value)
{
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::body(std::string bytes)
{
    const std::size_t length = bytes.size();
    return sharedBody(std::make_shared<const std::string>(std::move(bytes)), 0, length);
}

Reply& Reply::sharedBody(std::shared_ptr<const std::string> file, std::size_t offset, std::size_t length)
{
    body_ = std::move(file);
    bodyOffset_ = offset;
    bodyLength_ = length;
    return *this;
}

std::string_view Reply::bodyBytes() const
{
    if (!body_)
        return {};
    return std::string_view(*body_).substr(bodyOffset_, bodyLength_);
}

Reply& Reply::drip(std::size_t chunkBytes, std::chrono::milliseconds pause)
{
    delivery_.dripBytes = std::max<std::size_t>(chunkBytes, 1);
    delivery_.dripPause = pause;
    return *this;
}

Reply& Reply::thenStall()
{
    delivery_.stall = true;
    return *this;
}

Reply& Reply::resetAfter(std::size_t bytes)
{
    delivery_.resetAfter = bytes;
    return *this;
}

Reply& Reply::endlessBody()
{
    delivery_.endless = true;
    return *this;
}

Reply& Reply::closeAfter()
{
    delivery_.close = true;
    return *this;
}

bool Reply::hasHeader(std::string_view name) const
{
    return std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return SameName(h.first, name); });
}

std::string Reply::headBytes() const
{
    if (raw_)
        return *raw_;
    std::string out = "HTTP/1.1 " + std::to_string(code_) + " " + reason_ + "\r\n";
    for (const auto& [name, value] : headers_)
        out.append(name).append(": ").append(value).append("\r\n");
    bool bodiless = (code_ >= 100 && code_ < 200) || code_ == 204 || code_ == 304;
    if (!bodiless && !delivery_.endless && !hasHeader("Content-Length") && !hasHeader("Transfer-Encoding")) {
        out += "Content-Length: " + std::to_string(bodyBytes().size()) + "\r\n";
    }
    if (delivery_.close && !hasHeader("Connection"))
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string Reply::wireBytes(bool headRequest) const
{
    std::string out = headBytes();
    if (!raw_ && !headRequest)
        out += bodyBytes();
    return out;
}

// ---- StandInHost ------------------------------------------------------------------------------

struct StandInHost::State {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, Handler, std::less<>> routes;
    Handler fallback;
    // Last, so it is gone, its connections joined, before what they read.
    std::optional<LoopbackListener> listener;

    void serve(Link& link);
    Reply answer(const RecordedRequest& request);
};

Reply StandInHost::State::answer(const RecordedRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(mutex);
        auto route = routes.find(request.path);
        handler = route != routes.end() ? route->second : fallback;
    }
    if (!handler)
        return Reply::Status(404);
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return Reply::Status(500).header("Content-Type", "text/plain").body(e.what()).closeAfter();
    } catch (...) {
        return Reply::Status(500).closeAfter();
    }
}

void StandInHost::State::serve(Link& link)
{
    std::string buffer;
    bool continueSent = false;
    for (;;) {
        RecordedRequest request;
        ParseResult parsed = ParseRequest(buffer, request);
        if (parsed.outcome == Parse::Bad || parsed.outcome == Parse::TooLarge) {
            int code = parsed.outcome == Parse::Bad ? 400 : 413;
            if (link.sendAll(Reply::Status(code).closeAfter().wireBytes()) == Io::Ok)
                link.closeGently();
            return;
        }
        if (parsed.outcome != Parse::Done) {
            if (parsed.outcome == Parse::NeedBody && !continueSent &&
                ContainsToken(request.header("Expect"), "100-continue")) {
                continueSent = true;
                if (link.sendAll("HTTP/1.1 100 Continue\r\n\r\n") != Io::Ok)
                    return;
            }
            if (link.receive(buffer) != Io::Ok)
                return;
            continue;
        }
        buffer.erase(0, parsed.consumed);
        continueSent = false;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
        }
        arrived.notify_all();

        Reply reply = answer(request);
        const Reply::Delivery& delivery = reply.delivery();
        ReplySender sender(link, delivery);
        Io io = Io::Ok;
        if (!delivery.silent) {
            const bool headRequest = request.method == "HEAD";
            if (delivery.dripBytes > 0) {
                io = sender.send(reply.wireBytes(headRequest));
            } else {
                // The head and the body go out apart, so a large served file is never copied.
                io = sender.send(reply.headBytes());
                if (io == Io::Ok && !headRequest)
                    io = sender.send(reply.bodyBytes());
            }
            if (io == Io::Ok && delivery.endless) {
                const std::string filler =
                    reply.bodyBytes().empty() ? std::string(16384, 'x') : std::string(reply.bodyBytes());
                while (io == Io::Ok && !sender.budgetSpent())
                    io = sender.send(filler);
            }
        }
        if (io == Io::Stopped)
            return;
        if (delivery.resetAfter && sender.budgetSpent()) {
            link.armReset();
            return;
        }
        if (io != Io::Ok)
            return;
        if (delivery.stall) {
            link.stall();
            return;
        }
        if (delivery.close || delivery.endless || ClientWantsClose(request)) {
            link.closeGently();
            return;
        }
    }
}

StandInHost::StandInHost() : StandInHost(0) {}

StandInHost::StandInHost(std::uint16_t port) : StandInHost(port, Listening::Now) {}

StandInHost::StandInHost(std::uint16_t port, Listening listening) : state_(std::make_unique<State>())
{
    state_->listener.emplace(
        port, LoopbackListener::Sockets::NonBlocking,
        [state = state_.get()](LoopbackListener::Connection connection) {
            Link link(std::move(connection.socket), connection.stopFd);
            state->serve(link);
        },
        listening == Listening::Now ? LoopbackListener::Start::Now : LoopbackListener::Start::Later);
}

void StandInHost::listen() { state_->listener->Listen(); }

StandInHost::~StandInHost() { state_->listener.reset(); }

std::uint16_t StandInHost::port() const { return state_->listener->port(); }

std::string StandInHost::url(std::string_view pathAndQuery) const { return state_->listener->url(pathAndQuery); }

void StandInHost::on(std::string path, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->routes[std::move(path)] = std::move(handler);
}

void StandInHost::onAny(Handler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

std::vector<RecordedRequest> StandInHost::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

void StandInHost::clearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

bool StandInHost::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

std::uint16_t UnusedLoopbackPort()
{
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0)
        ThrowErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind");
    socklen_t length = sizeof address;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowErrno("getsockname");
    return ntohs(address.sin_port);
}

}  // namespace quellbrook::standin
