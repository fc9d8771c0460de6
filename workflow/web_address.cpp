#include "workflow/web_address.h"

#include <algorithm>
#include <array>

#include "workflow/ascii_text.h"
#include "workflow/curl_handles.h"
#include "workflow/form_encoding.h"
#include "workflow/percent_decoding.h"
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

WorkflowError NoHost(std::string_view address)
{
    return WorkflowError(ErrorKind::RefusedAddress, Translatable("The address {1} has no host"),
                         {std::string(address)});
}

void Parse(CurlUrl& url, std::string_view address)
{
    // libcurl reads a C string: whatever followed a NUL would silently not be part of the address.
    if (address.find('\0') != std::string_view::npos)
        throw WorkflowError(ErrorKind::RefusedAddress, Translatable("The address {1} holds a NUL byte"),
                            {std::string(address)});
    const std::string encoded = EncodeBeyondAscii(address);
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_NO_HOST)
        throw NoHost(address);
    if (rc != CURLUE_OK)
        throw WorkflowError(ErrorKind::RefusedAddress, Translatable("The address {1} is not valid: {2}"),
                            {std::string(address), curl_url_strerror(rc)});
}

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 long (IPv4 fits too).
bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelLength = 0;
    char previous = '.';
    for (const char c : host) {
        const bool inLabel = IsAsciiLetter(c) || IsAsciiDigit(c) || (c == '-' && labelLength > 0);
        if (c == '.' && (labelLength == 0 || previous == '-'))
            return false;
        if (c != '.' && (!inLabel || ++labelLength > 63))
            return false;
        labelLength = c == '.' ? 0 : labelLength;
        previous = c;
    }
    return labelLength > 0 && previous != '-';
}

bool IsWebScheme(std::string_view scheme)
{
    return EqualsIgnoringAsciiCase(scheme, "http") || EqualsIgnoringAsciiCase(scheme, "https");
}

// An address that is not http or https: another scheme, or none at all ("localhost:8765/x" reads
// as the scheme "localhost", so only "://" tells that one was meant).
TypedAddressFault SchemeFault(std::string_view typed)
{
    return typed.find("://") == std::string_view::npos ? TypedAddressFault::NoScheme : TypedAddressFault::Scheme;
}

// A share's host as libcurl reads it (an IPv4 address in its plain form): dot-separated labels,
// two at least, a bracketed IPv6 address, or localhost, with or without the final dot of a full name.
bool IsShareHost(std::string_view host)
{
    if (host.starts_with('['))
        return true;
    if (host.ends_with('.'))
        host.remove_suffix(1);
    if (EqualsIgnoringAsciiCase(host, "localhost"))
        return true;
    std::size_t labels = 0;
    for (std::size_t start = 0; start <= host.size(); ++labels) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot == start)
            return false;
        start = dot + 1;
    }
    return labels >= 2;
}

// One reading of a server's address by libcurl; see CheckTypedAddress.
TypedAddressCheck CheckServerAddressOnce(std::string_view typed)
{
    using enum TypedAddressFault;
    const std::string_view scheme = SchemeOf(typed);
    if (!IsWebScheme(scheme))
        return {SchemeFault(typed), {}};
    if (typed.find('\0') != std::string_view::npos)
        return {NotSchemeAndHost, {}};

    CurlUrl url = MakeCurlUrl();
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(typed).c_str(), 0);
    if (rc == CURLUE_NO_HOST)
        return {NoHost, {}};
    if (rc == CURLUE_BAD_PORT_NUMBER)
        return {Port, {}};
    if (rc != CURLUE_OK)
        return {NotSchemeAndHost, {}};

    for (const CURLUPart extra : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                                  CURLUPART_FRAGMENT, CURLUPART_ZONEID}) {
        char* part = nullptr;
        const CURLUcode found = curl_url_get(url.get(), extra, &part, 0);
        curl_free(part);
        if (found == CURLUE_OK)
            return {NotSchemeAndHost, {}};
    }
    const std::string host = UrlPart(url, CURLUPART_HOST);
    if (UrlPart(url, CURLUPART_PATH) != "/" || (!host.starts_with('[') && !IsHostName(host)))
        return {NotSchemeAndHost, {}};
    const std::string port = UrlPart(url, CURLUPART_PORT);
    if (port == "0")
        return {Port, {}};

    // libcurl reads many spellings as this address ("http:/h", "h:", "%68", "127.1"); only the
    // plain one is taken, so what the user sees typed is what the tool connects to.
    std::string plain = UrlPart(url, CURLUPART_SCHEME) + "://" + host + (port.empty() ? "" : ":" + port);
    std::string_view written = typed;
    if (written.ends_with('/'))
        written.remove_suffix(1);
    if (written.substr(scheme.size()) != std::string_view(plain).substr(scheme.size()))
        return {NotPlain, std::move(plain)};
    return {None, std::move(plain)};
}

// A share's or a service's address: http or https, a host libcurl reads, any path and query.
TypedAddressCheck CheckPageAddress(std::string_view typed, TypedAddressUse use)
{
    using enum TypedAddressFault;
    if (!IsWebScheme(SchemeOf(typed)))
        return {SchemeFault(typed), {}};
    if (typed.find('\0') != std::string_view::npos)
        return {Malformed, {}};

    CurlUrl url = MakeCurlUrl();
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, EncodeBeyondAscii(typed).c_str(), 0);
    if (rc == CURLUE_NO_HOST)
        return {NoHost, {}};
    if (rc == CURLUE_BAD_PORT_NUMBER)
        return {Port, {}};
    if (rc != CURLUE_OK)
        return {Malformed, {}};
    const std::string host = UrlPart(url, CURLUPART_HOST);
    if (host.empty())
        return {NoHost, {}};
    if (UrlPart(url, CURLUPART_PORT) == "0")
        return {Port, {}};
    if (use == TypedAddressUse::Share && !IsShareHost(host))
        return {HostName, {}};
    return {None, std::string(typed)};
}

}  // namespace

std::string_view SchemeOf(std::string_view address)
{
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(address[0]))
        return {};
    for (const char c : address.substr(0, colon)) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return address.substr(0, colon);
}

WebAddress CheckWebAddress(std::string_view address)
{
    const std::string_view scheme = SchemeOf(address);
    const bool secure = EqualsIgnoringAsciiCase(scheme, "https");
    if (!secure && !EqualsIgnoringAsciiCase(scheme, "http"))
        throw WorkflowError(ErrorKind::RefusedAddress,
                            Translatable("Only http and https addresses can be fetched, not {1}"),
                            {std::string(address)});

    CurlUrl url = MakeCurlUrl();
    Parse(url, address);
    // libcurl decodes a written host and reads it no further ("%3399" gives "399"), yet reads
    // that host as an IPv4 address (0.0.1.143) when the transfer parses the address again. The
    // address is judged as the transfer will read it: read again until it reads as itself.
    for (int round = 0;; ++round) {
        const std::string once = UrlPart(url, CURLUPART_URL);
        CurlUrl again = MakeCurlUrl();
        Parse(again, once);
        if (UrlPart(again, CURLUPART_URL) == once)
            break;
        if (round == 3)
            throw WorkflowError(ErrorKind::RefusedAddress, Translatable("The address {1} does not read the same twice"),
                                {std::string(address)});
        url = std::move(again);
    }

    WebAddress checked;
    checked.host = UrlPart(url, CURLUPART_HOST);
    if (checked.host.empty())
        throw NoHost(address);
    for (const CURLUPart dropped : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_FRAGMENT}) {
        if (curl_url_set(url.get(), dropped, nullptr, 0) != CURLUE_OK)
            throw WorkflowError(ErrorKind::Internal, Translatable("cannot clean the address {1}"),
                                {std::string(address)});
    }
    checked.url = UrlPart(url, CURLUPART_URL);
    checked.scheme = UrlPart(url, CURLUPART_SCHEME);
    checked.port = UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    checked.path = UrlPart(url, CURLUPART_PATH);
    checked.server = checked.scheme + "://" + checked.host;
    if (const std::string port = UrlPart(url, CURLUPART_PORT); !port.empty())
        checked.server += ":" + port;
    checked.secure = secure;
    return checked;
}

bool WebAddress::SameServerAs(const WebAddress& other) const
{
    return EqualsIgnoringAsciiCase(scheme, other.scheme) && EqualsIgnoringAsciiCase(host, other.host) &&
           port == other.port;
}

std::string ResolveLocation(std::string_view base, std::string_view location)
{
    CurlUrl url = MakeCurlUrl();
    Parse(url, base);
    Parse(url, location);
    return UrlPart(url, CURLUPART_URL);
}

bool LooksLikeWebAddress(std::string_view text)
{
    try {
        CheckWebAddress(text);
        return true;
    } catch (const WorkflowError&) {
        return false;
    }
}

std::string LastPathSegment(std::string_view address)
{
    std::string path;
    try {
        path = CheckWebAddress(address).path;
    } catch (const WorkflowError&) {
        return {};
    }
    return PercentDecode(std::string_view(path).substr(path.rfind('/') + 1), PlusSign::Itself);
}

TypedAddressCheck CheckTypedAddress(std::string_view typed, TypedAddressUse use)
{
    using enum TypedAddressFault;
    if (use != TypedAddressUse::Server)
        return CheckPageAddress(typed, use);
    TypedAddressCheck check = CheckServerAddressOnce(typed);
    // libcurl decodes a host and then reads it no further ("http:/%33" gives the host "3", which
    // it reads as 0.0.0.3 the next time), so a spelling is suggested only once it reads as itself.
    for (int round = 0; check.fault == NotPlain && round < 3; ++round) {
        TypedAddressCheck again = CheckServerAddressOnce(check.address);
        if (again.fault == None)
            return check;
        if (again.fault != NotPlain)
            return {NotSchemeAndHost, {}};
        check.address = std::move(again.address);
    }
    if (check.fault == NotPlain)
        return {NotSchemeAndHost, {}};
    return check;
}

std::optional<std::string> CheckProxyAddress(std::string_view typed)
{
    const bool printable = std::all_of(typed.begin(), typed.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (typed.empty() || !printable)
        return std::nullopt;
    std::string address(typed);
    if (address.find("://") == std::string::npos)
        address.insert(0, "http://");
    const std::string_view scheme = SchemeOf(address);
    constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
    if (std::none_of(kProxySchemes.begin(), kProxySchemes.end(),
                     [&](std::string_view known) { return EqualsIgnoringAsciiCase(scheme, known); }))
        return std::nullopt;

    CurlUrl url = MakeCurlUrl();
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    for (const CURLUPart extra : {CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        char* part = nullptr;
        const CURLUcode found = curl_url_get(url.get(), extra, &part, 0);
        curl_free(part);
        if (found == CURLUE_OK)
            return std::nullopt;
    }
    if (UrlPart(url, CURLUPART_HOST).empty() || UrlPart(url, CURLUPART_PATH) != "/" ||
        UrlPart(url, CURLUPART_PORT) == "0")
        return std::nullopt;
    return address;
}

std::string AddressWithoutCredentials(std::string_view address)
{
    if (address.find('\0') != std::string_view::npos)
        return {};
    CurlUrl url = MakeCurlUrl();
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    for (const CURLUPart dropped : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
        if (curl_url_set(url.get(), dropped, nullptr, 0) != CURLUE_OK)
            return {};
    }
    return UrlPart(url, CURLUPART_URL);
}

}  // namespace quellbrook
