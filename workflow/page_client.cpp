#include "workflow/page_client.h"

#include <vector>

#include "workflow/ascii_text.h"
#include "workflow/chain_cookies.h"
#include "workflow/charset.h"
#include "workflow/shared_connections.h"
#include "workflow/transfer.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

bool IsFollowedRedirect(const HttpAnswer& answer)
{
    return answer.status >= 300 && answer.status < 400 && answer.status != 304 && !answer.header("Location").empty();
}

void RememberCookies(ChainCookies& cookies, const HttpAnswer& answer, const WebAddress& from)
{
    for (const auto& [name, value] : answer.headers) {
        if (EqualsIgnoringAsciiCase(name, "Set-Cookie"))
            cookies.Take(value, from.host, from.path);
    }
}

}  // namespace

PageClient::PageClient(TransferSettings settings) : settings_(settings) {}

FetchedPage PageClient::Fetch(const std::string& url)
{
    ChainCookies cookies;
    // The hops of this fetch share its connections, and nothing else does: they go with the fetch.
    SharedConnections connections(SharedConnections::Cookies::NotShared);
    std::string next = url;

    for (int redirects = 0;; ++redirects) {
        WebAddress address = CheckWebAddress(next);
        // A handle of its own for every hop: libcurl 7.88 keeps a pointer to the previous answer's
        // freed headers in a reused handle, and a folded first header of the next answer reads it.
        // The connection is what carries over, through the shared cache.
        Transfer transfer(settings_);
        transfer.Set(CURLOPT_SHARE, connections.get());

        // The file host is used to this exact set and order of headers, with nothing of libcurl's own.
        std::vector<std::string> headers = {"Accept: text/html, */*", "Accept-Encoding: identity",
                                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
        if (const std::string cookie = cookies.HeaderFor(address.host, address.path, address.secure); !cookie.empty())
            headers.push_back("Cookie: " + cookie);
        transfer.Set(CURLOPT_URL, address.url.c_str());
        transfer.Set(CURLOPT_HTTPGET, 1L);
        transfer.SetHeaders(headers);

        const HttpAnswer answer = transfer.Perform();

        if (IsFollowedRedirect(answer)) {
            if (redirects == kMaxRedirects)
                return {{}, std::move(address)};  // a longer chain ends with an empty page rather than a failure
            RememberCookies(cookies, answer, address);
            next = ResolveLocation(address.url, answer.header("Location"));
            continue;
        }
        if (answer.status < 200 || answer.status > 299)
            throw WorkflowError(ErrorKind::HttpStatus, answer.statusLine);
        return {DecodeBody(answer.body, answer.header("Content-Type"), UndeclaredCharset::Latin1), std::move(address)};
    }
}

}  // namespace quellbrook
