#pragma once

#include <string>

#include "workflow/transfer_limits.h"

namespace quellbrook {

// Fetches one share page; made anew for every fetch so nothing (cookies and connections included)
// carries over. The hops of one fetch to the same server share one connection.
class PageClient {
public:
    explicit PageClient(TransferSettings settings = {});
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // The decoded page text (valid UTF-8). Empty, without failure, after too many redirects.
    std::string Fetch(const std::string& url);

private:
    TransferSettings settings_;
};

}  // namespace quellbrook
