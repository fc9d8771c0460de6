#include "workflow/web_address.h"

#include <strings.h>

#include <cctype>

#include "workflow/curl_handles.h"
#include "workflow/form_encoding.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

// Only the bytes after the host are encoded, so an international host name stays libcurl's to read.
std::string EncodeBeyondAscii(std::string_view address)
{
    std::size_t pathStart = 0;
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos)
        pathStart = address.find_first_of("/?#", scheme + 3);
    if (pathStart == std::string_view::npos)
        pathStart = address.size();

    std::string encoded(address.substr(0, pathStart));
    for (const char c : address.substr(pathStart)) {
        if (static_cast<unsigned char>(c) < 0x80)
            encoded += c;
        else
            AppendPercentEncoded(encoded, static_cast<unsigned char>(c));
    }
    return encoded;
}

void Parse(CurlUrl& url, std::string_view address)
{
    const std::string encoded = EncodeBeyondAscii(address);
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_NO_HOST)
        throw WorkflowError("The address " + std::string(address) + " has no host");
    if (rc != CURLUE_OK)
        throw WorkflowError("The address " + std::string(address) + " is not valid: " + curl_url_strerror(rc));
}

// The scheme as written before the first ":", or empty when the text does not start with one.
std::string SchemeOf(std::string_view address)
{
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
        return {};
    for (const char c : address.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return std::string(address.substr(0, colon));
}

}  // namespace

WebAddress CheckWebAddress(std::string_view address)
{
    const std::string scheme = SchemeOf(address);
    const bool secure = strcasecmp(scheme.c_str(), "https") == 0;
    if (!secure && strcasecmp(scheme.c_str(), "http") != 0)
        throw WorkflowError("Only http and https addresses can be fetched, not " + std::string(address));

    CurlUrl url;
    Parse(url, address);

    WebAddress checked;
    checked.host = url.part(CURLUPART_HOST);
    if (checked.host.empty())
        throw WorkflowError("The address " + std::string(address) + " has no host");
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    checked.url = url.part(CURLUPART_URL);
    checked.path = url.part(CURLUPART_PATH);
    checked.secure = secure;
    return checked;
}

std::string ResolveLocation(std::string_view base, std::string_view location)
{
    CurlUrl url;
    Parse(url, base);
    Parse(url, location);
    return url.part(CURLUPART_URL);
}

}  // namespace quellbrook
