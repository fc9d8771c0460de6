#include "workflow/chain_cookies.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <ctime>

#include "workflow/ascii_text.h"
#include "workflow/platform/ip_literal.h"
#include "workflow/text_trim.h"

namespace quellbrook {
namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower;
}

// A control character in a name or value would reach the next hop's Cookie header as it is (a
// bare CR there splits the header), so such a cookie is dropped, as libcurl's own engine does.
bool HoldsControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsIpAddress(const std::string& host) { return host.starts_with('[') || platform::IsIpAddressLiteral(host); }

// The public suffix list libcurl itself reads: the system's copy when newer, else the built-in one.
const psl_ctx_t* PublicSuffixes()
{
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// Whether an answer from host may set a cookie for domain (both lower case): never for a public
// suffix such as "com" or "com.cn", and for an IP address only for that address itself.
bool MaySetCookiesFor(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    const psl_ctx_t* suffixes = PublicSuffixes();
    if (IsIpAddress(host) || !suffixes)
        return false;
    return psl_is_cookie_domain_acceptable(suffixes, host.c_str(), domain.c_str()) == 1;
}

bool DomainMatches(std::string_view host, std::string_view domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath)
{
    if (!requestPath.starts_with(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           requestPath[cookiePath.size()] == '/';
}

// The directory of the request path, as a cookie's default path.
std::string DefaultPath(std::string_view requestPath)
{
    const auto slash = requestPath.rfind('/');
    if (requestPath.empty() || requestPath.front() != '/' || slash == 0 || slash == std::string_view::npos)
        return "/";
    return std::string(requestPath.substr(0, slash));
}

}  // namespace

void ChainCookies::Take(std::string_view setCookie, std::string_view host, std::string_view path)
{
    std::string_view rest = setCookie;
    const auto firstSemicolon = rest.find(';');
    const std::string_view pair = TrimSpacesAndTabs(rest.substr(0, firstSemicolon));
    rest = firstSemicolon == std::string_view::npos ? std::string_view{} : rest.substr(firstSemicolon + 1);

    const auto equals = pair.find('=');
    if (equals == std::string_view::npos || TrimSpacesAndTabs(pair.substr(0, equals)).empty())
        return;

    const std::string_view cookieName = TrimSpacesAndTabs(pair.substr(0, equals));
    const std::string_view cookieValue = TrimSpacesAndTabs(pair.substr(equals + 1));
    if (HoldsControlCharacter(cookieName) || HoldsControlCharacter(cookieValue))
        return;

    Cookie cookie{std::string(cookieName), std::string(cookieValue), Lower(host), true, DefaultPath(path), false};
    bool expired = false;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string_view attribute = TrimSpacesAndTabs(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);

        const auto eq = attribute.find('=');
        const std::string_view key = TrimSpacesAndTabs(attribute.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : TrimSpacesAndTabs(attribute.substr(eq + 1));
        if (EqualsIgnoringAsciiCase(key, "domain") && !value.empty()) {
            std::string domain = Lower(value.starts_with('.') ? value.substr(1) : value);
            if (!DomainMatches(cookie.domain, domain) || !MaySetCookiesFor(cookie.domain, domain))
                return;  // a server may not set cookies for another site
            cookie.domain = std::move(domain);
            cookie.hostOnly = false;
        } else if (EqualsIgnoringAsciiCase(key, "path") && value.starts_with('/')) {
            cookie.path = value;
        } else if (EqualsIgnoringAsciiCase(key, "secure")) {
            cookie.secureOnly = true;
        } else if (EqualsIgnoringAsciiCase(key, "max-age")) {
            expired =
                !value.empty() && (value.front() == '-' || value.find_first_not_of('0') == std::string_view::npos);
        } else if (EqualsIgnoringAsciiCase(key, "expires")) {
            const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
            expired = when != -1 && when < std::time(nullptr);
        }
    }

    std::erase_if(cookies_, [&](const Cookie& old) {
        return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
    });
    if (!expired)
        cookies_.push_back(std::move(cookie));
}

std::string ChainCookies::HeaderFor(std::string_view host, std::string_view path, bool secure) const
{
    const std::string lowerHost = Lower(host);
    const std::string_view requestPath = path.empty() ? std::string_view("/") : path;
    std::string header;
    for (const Cookie& cookie : cookies_) {
        const bool hostFits = cookie.hostOnly ? lowerHost == cookie.domain : DomainMatches(lowerHost, cookie.domain);
        if (!hostFits || !PathMatches(requestPath, cookie.path) || (cookie.secureOnly && !secure))
            continue;
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

}  // namespace quellbrook
