#pragma once

#include <string>

#include "workflow/transfer_limits.h"
#include "workflow/web_address.h"

namespace quellbrook {

struct FetchedPage {
    std::string text;  // the decoded page (valid UTF-8)
    // Where the fetch ended, after its redirects: the page's own address (the last redirect's
    // target when the chain was cut off).
    WebAddress address;
};

// Fetches one share page; made anew for every fetch so nothing (cookies and connections included)
// carries over. The hops of one fetch to the same server share one connection.
class PageClient {
public:
    explicit PageClient(TransferSettings settings = {});
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // The page, its text empty, without failure, after too many redirects.
    FetchedPage Fetch(const std::string& url);

private:
    TransferSettings settings_;
};

}  // namespace quellbrook
