#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/curl_handles.h"
#include "workflow/http_answer.h"
#include "workflow/transfer_limits.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {

// Where a streamed answer's body goes instead of the in-memory answer.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The body's next bytes, with the head (status and headers) of the answer they belong to. May
    // throw to end the transfer: the exception comes out of Transfer::Perform.
    virtual void Take(const HttpAnswer& head, std::string_view bytes) = 0;
    // Called each time the transfer's loop comes round, at least every 50 ms, body or not.
    virtual void Tick() {}
    // True once the sink wants no more of this body: the transfer then ends at once, and Perform
    // gives the answer so far as if it were complete.
    virtual bool Satisfied() const { return false; }
};

// One libcurl request under the program's limits (http and https only, connect, head, stall,
// low-speed and overall time limits, a body cap, a Content-Length that must be one number below
// 2^63, cancellation), shared by both clients and the file download. The caller sets the address,
// method and headers, and makes a new Transfer for every request it sends itself: libcurl 7.88
// reads freed memory when a reused handle meets a folded header.
class Transfer {
public:
    explicit Transfer(const TransferSettings& settings);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // For options Set does not cover; the handle lives as long as the transfer.
    CURL* handle() const { return easy_.get(); }

    // Sets one option of the request, failing when libcurl refuses it.
    template <typename Value>
    void Set(CURLoption option, Value value)
    {
        if (const CURLcode rc = curl_easy_setopt(easy_.get(), option, value); rc != CURLE_OK)
            RefusedOption(option, rc);
    }

    // The request's address, and the proxy it goes through (ProxyFor), chosen here so that the
    // connection's check knows a proxy's address from the server's.
    void SetAddress(const WebAddress& target);

    // The request's own header lines, kept as long as the handle that sends them.
    void SetHeaders(const std::vector<std::string>& lines);

    // Sends the body to the sink as it arrives rather than keeping it; no body cap applies then.
    // The sink must outlive Perform.
    void StreamBodyTo(BodySink& sink) { sink_ = &sink; }

    // The whole answer, or a WorkflowError saying why none came. An exception raised inside one of
    // libcurl's callbacks comes out here, after libcurl has returned. The settings' observer is
    // told of the request either way.
    HttpAnswer Perform();

private:
    using Clock = std::chrono::steady_clock;
    enum class Stop { None, Cancelled, Stalled, TooSlow, HeadTimeout, OverallTimeout };

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int OnConnected(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);

    [[noreturn]] static void RefusedOption(CURLoption option, CURLcode rc);
    void TakeHeaderLine(std::string_view line);
    void TakeContentLength(std::string_view value);
    Stop LimitReached(Clock::time_point now);
    bool cancelled() const;
    void ReadStatusAndLength();
    bool RequestUnderWay() const;
    CURLcode RunToCompletion();
    void WaitForActivity();
    WorkflowError ConnectTimeoutError() const;
    HttpAnswer PerformUnobserved();
    void Tell(const std::string& failure) const noexcept;
    std::string ErrorText(CURLcode code) const;

    TransferSettings settings_;
    std::string proxy_;  // the proxy chosen by SetAddress, kept as long as the handle reads it
    bool viaProxy_ = false;
    CurlHeaderList headers_;  // before the handle: freed after it
    CurlEasy easy_;
    CurlMulti multi_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    HttpAnswer answer_;
    BodySink* sink_ = nullptr;
    std::exception_ptr callbackFailure_;
    bool overCap_ = false;
    bool satisfied_ = false;
    Stop stop_ = Stop::None;
    Clock::time_point started_;
    Clock::time_point lastArrival_;
    // Once the body's first byte came, the head was complete: libcurl hands no followed redirect's
    // body over, so every hop's head counts against the head limit.
    bool headComplete_ = false;
    // The low-speed floor's window: when it began, and the body bytes come since.
    Clock::time_point speedWindowStart_;
    std::uint64_t speedWindowBytes_ = 0;
};

}  // namespace quellbrook
