#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellbrook {

// An http or https address ready to hand to libcurl: characters beyond ASCII in its path and
// query percent-encoded as UTF-8, user name, password and fragment dropped.
struct WebAddress {
    std::string url;
    std::string scheme;  // "http" or "https"
    std::string host;    // an IPv6 address in brackets
    std::string port;    // the scheme's own port when the address names none
    std::string path;
    // The scheme, host and port (when the address names one), "https://mirror.example:8443",
    // for requests to the same server.
    std::string server;
    bool secure = false;

    // The same scheme, host and port: the same server, as a browser's origin counts it.
    bool SameServerAs(const WebAddress& other) const;
};

// The scheme as written before the first ":", or empty when the text does not start with one.
std::string_view SchemeOf(std::string_view address);

// Throws WorkflowError for an address that is malformed, has no host, or uses another scheme.
WebAddress CheckWebAddress(std::string_view address);

// A Location header's address read against the address of the answer that carried it, whatever
// its scheme; CheckWebAddress decides whether it may be fetched.
std::string ResolveLocation(std::string_view base, std::string_view location);

// Whether CheckWebAddress takes the text: an http or https address with a host.
bool LooksLikeWebAddress(std::string_view text);

// The last segment of the address's path, percent-decoded ("a b.zip" for
// "http://h/dl/a%20b.zip?x=1"); empty when CheckWebAddress refuses the address or its path ends
// with "/". The segment is as hostile as the address: it may hold any byte, '/' included.
std::string LastPathSegment(std::string_view address);

// What a person typed an address for; each use holds it to its own shape.
enum class TypedAddressUse {
    // The scheme and the host with an optional port, written plainly, as libcurl gives it back,
    // and nothing else (one final "/" is allowed): --server. The host is dot-separated labels of
    // ASCII letters, digits and inner hyphens, an IPv4 address or a bracketed IPv6 address.
    Server,
    // A share page: a path and query allowed; the host a name with a dot ("not-a-url" is a typo,
    // not a server), an IP address or localhost.
    Share,
    // A service on the user's own network (aria2's RPC): a path allowed, any host libcurl reads,
    // a one-label name such as "nas" included.
    Service,
};

// What is wrong with a typed address; the front end puts it in its user's words.
enum class TypedAddressFault {
    None,
    NoScheme,          // no "scheme://" at all ("www.example.com/x", "not-a-url")
    Scheme,            // a scheme other than http or https
    NoHost,            // nothing where the host goes
    Port,              // a port that is no number from 1 to 65535
    HostName,          // a share's host with no dot that is neither an IP address nor localhost
    NotSchemeAndHost,  // a server's user, path, query, fragment or anything else beside the scheme, host and port
    NotPlain,          // a server written in a spelling libcurl reads plainer ("http:/h", "127.1")
    Malformed,         // anything else libcurl does not read as an address
};

struct TypedAddressCheck {
    TypedAddressFault fault = TypedAddressFault::None;
    // With no fault: a server's address with the scheme in lower case and without a final "/", or
    // a share's or service's as typed. With NotPlain, the plain spelling to suggest instead; with
    // NoScheme, the address with "http://" in front. Empty otherwise.
    std::string address;
};

// Checks an address a person typed for the given use, before anything is sent to it.
TypedAddressCheck CheckTypedAddress(std::string_view typed, TypedAddressUse use);

// A proxy's address as a person typed it, read as curl's -x reads it:
// [scheme://][user[:password]@]host[:port][/], the scheme http (also when none is written), https,
// socks4, socks4a, socks5 or socks5h, and nothing after the host and port. The address with its
// scheme written, its user and password as typed; none when it is not such an address.
std::optional<std::string> CheckProxyAddress(std::string_view typed);

// The address as a message or a log may show it: without its user name, password and fragment
// (a proxy's credentials, a login in aria2's address); empty when it does not read as an address.
std::string AddressWithoutCredentials(std::string_view address);

}  // namespace quellbrook
