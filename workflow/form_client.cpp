#include "workflow/form_client.h"

#include <optional>

#include "workflow/ascii_text.h"
#include "workflow/curl_handles.h"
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

FormClient::FormClient(TransferSettings settings) : settings_(settings) {}

FormClient::~FormClient() = default;

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<Origin> OriginOf(const std::string& url)
{
    CurlUrl parsed = MakeCurlUrl();
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Origin origin{UrlPart(parsed, CURLUPART_SCHEME), UrlPart(parsed, CURLUPART_HOST),
                  UrlPart(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if (origin.scheme.empty() || origin.host.empty())
        return std::nullopt;
    return origin;
}

bool SameOrigin(const Origin& a, const Origin& b)
{
    return EqualsIgnoringAsciiCase(a.scheme, b.scheme) && EqualsIgnoringAsciiCase(a.host, b.host) && a.port == b.port;
}

// The next hop's address, when it stays on the server the request went to; a failure otherwise.
std::string CheckedRedirect(const std::string& from, const std::string& to)
{
    const std::optional<Origin> origin = OriginOf(from);
    const std::optional<Origin> target = OriginOf(to);
    if (!target)
        throw WorkflowError(ErrorKind::RefusedAddress, "Refused to follow a redirect to " + to +
                                                           ": only the same scheme, host and port are followed");
    if (!origin || !SameOrigin(*origin, *target))
        throw WorkflowError(ErrorKind::RefusedAddress, "Refused to follow a redirect to another server, " +
                                                           target->scheme + "://" + target->host + ":" + target->port +
                                                           ": only the same scheme, host and port are followed");
    return CheckWebAddress(to).url;
}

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

// A browser's way with redirects, one hop at a time so that each target can be vetted first
// (libcurl's own following offers no such veto); libcurl's cookie engine carries the cookies.
HttpAnswer FormClient::Send(Request request)
{
    CURLSH* shared = Connections().get();
    for (int redirects = 0;; ++redirects) {
        // A handle of its own for every hop, as for the page client; the connection it leaves open
        // waits in the client's cache for the next request to the same server.
        Transfer transfer(settings_);
        transfer.Set(CURLOPT_SHARE, shared);
        transfer.Set(CURLOPT_COOKIEFILE, "");
        transfer.Set(CURLOPT_URL, request.url.c_str());
        transfer.SetHeaders(request.headers);
        if (request.postBody) {
            transfer.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
            transfer.Set(CURLOPT_POSTFIELDS, request.postBody->c_str());
        } else {
            transfer.Set(CURLOPT_HTTPGET, 1L);
        }

        HttpAnswer answer = transfer.Perform();
        const std::string next = transfer.RedirectUrl();
        if (next.empty())
            return answer;
        if (redirects == kMaxRedirects)
            throw WorkflowError(ErrorKind::HttpStatus,
                                "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        request.url = CheckedRedirect(request.url, next);
        if (TurnsIntoGet(answer.status))
            request.postBody.reset();
    }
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
