#include "workflow/form_client.h"

#include <optional>
#include <utility>

#include "workflow/redirect_walk.h"
#include "workflow/shared_connections.h"
#include "workflow/transfer.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {

struct FormClient::Request {
    std::string url;
    std::optional<std::string> postBody;  // none: a GET
    std::vector<std::string> headers;
};

FormClient::FormClient(TransferSettings settings) : settings_(std::move(settings)) {}

FormClient::~FormClient() = default;

namespace {

// libcurl's rule for a followed redirect: 301 and 302 turn a POST into a GET, 303 turns anything
// into a GET; 307, 308 and the rest repeat the request as it was.
bool TurnsIntoGet(long status) { return status == 301 || status == 302 || status == 303; }

}  // namespace

// Made with the first request, so that starting the program costs no network library set-up.
SharedConnections& FormClient::Connections()
{
    if (!connections_)
        connections_ = std::make_unique<SharedConnections>(SharedConnections::Cookies::Shared);
    return *connections_;
}

// A browser's way with redirects, kept on the server the request went to; libcurl's cookie engine
// carries the cookies.
HttpAnswer FormClient::Send(Request request)
{
    CURLSH* shared = Connections().get();
    // Each hop's connection waits in the client's cache for the next request to the same server.
    const auto setUp = [&](Transfer& transfer, const WebAddress&) {
        transfer.Set(CURLOPT_SHARE, shared);
        transfer.Set(CURLOPT_COOKIEFILE, "");
        transfer.SetHeaders(request.headers);
        if (request.postBody) {
            transfer.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
            transfer.Set(CURLOPT_POSTFIELDS, request.postBody->c_str());
        } else {
            transfer.Set(CURLOPT_HTTPGET, 1L);
        }
    };
    const auto seen = [&](const HttpAnswer& answer, const WebAddress&) {
        if (TurnsIntoGet(answer.status))
            request.postBody.reset();
    };
    RedirectPolicy policy;
    policy.servers = RedirectPolicy::Servers::SameServer;
    WalkEnd end = WalkRedirects(request.url, policy, settings_, setUp, seen);
    if (end.cutOff)
        throw TooManyRedirects(policy);
    return std::move(end.answer);
}

HttpAnswer FormClient::Get(const std::string& url, const std::vector<std::string>& headers)
{
    return Send({url, std::nullopt, headers});
}

HttpAnswer FormClient::Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers)
{
    std::vector<std::string> lines = headers;
    lines.emplace_back("Expect:");  // the server gets the body at once, never a 100-continue wait
    return Send({url, body, std::move(lines)});
}

}  // namespace quellbrook
