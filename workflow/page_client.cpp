#include "workflow/page_client.h"

#include <utility>
#include <vector>

#include "workflow/ascii_text.h"
#include "workflow/chain_cookies.h"
#include "workflow/charset.h"
#include "workflow/redirect_walk.h"
#include "workflow/shared_connections.h"
#include "workflow/transfer.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

void RememberCookies(ChainCookies& cookies, const HttpAnswer& answer, const WebAddress& from)
{
    for (const auto& [name, value] : answer.headers) {
        if (EqualsIgnoringAsciiCase(name, "Set-Cookie"))
            cookies.Take(value, from.host, from.path);
    }
}

}  // namespace

PageClient::PageClient(TransferSettings settings) : settings_(std::move(settings)) {}

FetchedPage PageClient::Fetch(const std::string& url)
{
    ChainCookies cookies;
    // The hops of this fetch share its connections, and nothing else does: they go with the fetch.
    SharedConnections connections(SharedConnections::Cookies::NotShared);

    const auto setUp = [&](Transfer& transfer, const WebAddress& address) {
        transfer.Set(CURLOPT_SHARE, connections.get());
        // The file host is used to this exact set and order of headers, with nothing of libcurl's own.
        std::vector<std::string> headers = {"Accept: text/html, */*", "Accept-Encoding: identity",
                                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
        if (const std::string cookie = cookies.HeaderFor(address.host, address.path, address.secure); !cookie.empty())
            headers.push_back("Cookie: " + cookie);
        transfer.Set(CURLOPT_HTTPGET, 1L);
        transfer.SetHeaders(headers);
    };
    const auto seen = [&](const HttpAnswer& answer, const WebAddress& from) { RememberCookies(cookies, answer, from); };

    WalkEnd end = WalkRedirects(url, RedirectPolicy{}, settings_, setUp, seen);
    if (end.cutOff)
        return {{}, std::move(end.address)};  // a longer chain ends with an empty page rather than a failure
    if (end.answer.status < 200 || end.answer.status > 299)
        throw WorkflowError(ErrorKind::HttpStatus, end.answer.statusLine);
    return {DecodeBody(end.answer.body, end.answer.header("Content-Type"), UndeclaredCharset::Latin1),
            std::move(end.address)};
}

}  // namespace quellbrook
