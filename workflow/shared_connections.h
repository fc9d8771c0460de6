#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "workflow/curl_handles.h"

namespace quellbrook {

// A libcurl share handle that lets the requests given it use one connection cache, one DNS cache
// and one set of TLS sessions (and, when asked, one cookie store), so a later request to the same
// server goes out on the connection an earlier one left open instead of paying for a new one.
// libcurl does not support sharing connections between requests that run at the same time: the
// requests given one share go one after another, whatever thread each runs on.
class SharedConnections {
public:
    enum class Cookies { NotShared, Shared };
    explicit SharedConnections(Cookies cookies);
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;

    CURLSH* get() const { return share_.get(); }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void Unlock(CURL*, curl_lock_data data, void* self);
    std::mutex& LockFor(curl_lock_data data);

    // libcurl asks for a lock of its own for each kind of data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
    CurlShare share_;  // after the locks: torn down first
};

}  // namespace quellbrook
