#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// An http or https address ready to hand to libcurl: characters beyond ASCII in its path and
// query percent-encoded as UTF-8, user name, password and fragment dropped.
struct WebAddress {
    std::string url;
    std::string host;
    std::string path;
    // The scheme, host and port (when the address names one), "https://mirror.example:8443",
    // for requests to the same server.
    std::string server;
    bool secure = false;
};

// Throws WorkflowError for an address that is malformed, has no host, or uses another scheme.
WebAddress CheckWebAddress(std::string_view address);

// A Location header's address read against the address of the answer that carried it.
std::string ResolveLocation(std::string_view base, std::string_view location);

}  // namespace quellbrook
