#pragma once

#include <chrono>

#include "workflow/curl_handles.h"
#include "workflow/http_answer.h"
#include "workflow/transfer_limits.h"

namespace quellbrook {

// One libcurl request under the program's limits (http and https only, connect and stall time
// limits, a body cap, cancellation), shared by both clients. The caller sets the address, method
// and headers on handle(), and makes a new Transfer for every request it sends itself: libcurl 7.88
// reads freed memory when a reused handle meets a folded header.
class Transfer {
public:
    explicit Transfer(const TransferSettings& settings);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return easy_.get(); }

    // The whole answer, or a WorkflowError saying why none came.
    HttpAnswer Perform();

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    bool cancelled() const;
    CURLcode RunToCompletion();
    bool Stalled();
    std::string TimeoutText() const;

    using Clock = std::chrono::steady_clock;

    TransferSettings settings_;
    CurlEasy easy_;
    CurlMulti multi_;
    HttpAnswer answer_;
    bool overCap_ = false;
    bool stalled_ = false;
    Clock::time_point lastArrival_;
};

}  // namespace quellbrook
