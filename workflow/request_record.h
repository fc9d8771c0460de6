#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quellbrook {

// What one request came to, as a front end's log shows it (the command line's --verbose).
struct RequestRecord {
    std::string method;                 // "GET", "POST"
    std::string address;                // without user name, password and fragment (AddressWithoutCredentials)
    std::string proxy;                  // the proxy it went through, shown the same way; empty when it went straight
    long status = 0;                    // the last answer's status; 0 when none came
    bool newConnection = false;         // false: a connection an earlier request opened carried it
    std::chrono::microseconds time{0};  // from the start to the end, name lookup included
    std::string failure;                // why no whole answer came; empty when one did
};

// Told of every request as it ends, on the thread that sent it, so it must be safe to call from
// several threads at once. What it throws is dropped: the request's own outcome counts.
using RequestObserver = std::function<void(const RequestRecord&)>;

}  // namespace quellbrook
