#pragma once

#include <memory>
#include <string>
#include <vector>

#include "workflow/http_answer.h"
#include "workflow/transfer_limits.h"

namespace quellbrook {

class SharedConnections;

// Carries the verification-image request and the guest form post, one at a time. Its cookie store,
// its open connections and its DNS and TLS-session caches live as long as the client and serve
// every request it makes, so the post goes out on the connection the image request left open.
class FormClient {
public:
    explicit FormClient(TransferSettings settings = {});
    ~FormClient();
    FormClient(const FormClient&) = delete;
    FormClient& operator=(const FormClient&) = delete;

    // Any answer is handed back whatever its status; only getting none at all throws. Redirects are
    // followed only to the same scheme, host and port: anything else fails (RefusedAddress), so the
    // form's fields never go to a server the request was not meant for.
    HttpAnswer Get(const std::string& url, const std::vector<std::string>& headers);
    HttpAnswer Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers);

private:
    struct Request;
    SharedConnections& Connections();
    HttpAnswer Send(Request request);
    TransferSettings settings_;
    std::unique_ptr<SharedConnections> connections_;
};

}  // namespace quellbrook
