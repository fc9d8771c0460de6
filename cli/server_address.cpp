#include "cli/server_address.h"

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "workflow/ascii_text.h"

namespace quellbrook::cli {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 long (IPv4 fits too).
bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            if (labelLength == 0 || host[i - 1] == '-')
                return false;
            labelLength = 0;
            continue;
        }
        if (!IsLetter(c) && !IsDigit(c) && c != '-')
            return false;
        if (c == '-' && labelLength == 0)
            return false;
        if (++labelLength > 63)
            return false;
    }
    return labelLength > 0 && host.back() != '-';
}

// "[...]" with hex digits, colons and dots inside (an IPv6 address, possibly with an IPv4 tail).
bool IsBracketedIpv6(std::string_view host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.find(':') == std::string_view::npos)
        return false;
    for (const char c : inside) {
        if (!IsHexDigit(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

bool IsPort(std::string_view port)
{
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : port) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

[[noreturn]] void Refuse(std::string_view typed, std::string_view why)
{
    throw CliFailure("usage", "--server " + std::string(typed) + ": " + std::string(why));
}

}  // namespace

std::string CheckedServerAddress(std::string_view typed)
{
    std::string_view rest = typed;
    std::string scheme;
    if (StartsWithIgnoringAsciiCase(rest, "http://")) {
        scheme = "http";
    } else if (StartsWithIgnoringAsciiCase(rest, "https://")) {
        scheme = "https";
    } else {
        Refuse(typed, Tr("the scheme must be http or https"));
    }
    rest.remove_prefix(scheme.size() + 3);
    if (rest.ends_with('/'))
        rest.remove_suffix(1);

    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            Refuse(typed, Tr("an IPv6 address needs its closing bracket"));
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            Refuse(typed, Tr("only a port may follow the host"));
        if (!after.empty())
            port = after.substr(1);
        if (!after.empty() && port.empty())
            Refuse(typed, Tr("the port is empty"));
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty())
            Refuse(typed, Tr("the port is empty"));
    }
    if (host.empty())
        Refuse(typed, Tr("the host is missing"));
    if (!IsHostName(host) && !IsBracketedIpv6(host))
        Refuse(typed, Tr("give the scheme and the host only (an optional port), nothing else"));
    if (!port.empty() && !IsPort(port))
        Refuse(typed, Tr("the port must be a number from 1 to 65535"));
    return scheme + "://" + std::string(rest);
}

}  // namespace quellbrook::cli
