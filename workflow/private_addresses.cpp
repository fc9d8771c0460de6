#include "workflow/private_addresses.h"

#include <algorithm>
#include <array>
#include <optional>

#include "workflow/ascii_text.h"
#include "workflow/local_link.h"
#include "workflow/page_address.h"
#include "workflow/platform/ip_literal.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using AddressBytes = std::array<unsigned char, 16>;

struct Range {
    AddressBytes first;
    int prefixBits;
};

// IPv4 ranges are written in their IPv4-mapped form, so one table covers both families.
constexpr AddressBytes Mapped(unsigned char a, unsigned char b)
{
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, 0, 0};
}

constexpr int kMappedPrefix = 96;

constexpr std::array<Range, 10> kPrivateRanges{{
    {Mapped(0, 0), kMappedPrefix + 8},                        // "this network": 0.0.0.0 reaches the machine itself
    {Mapped(127, 0), kMappedPrefix + 8},                      // loopback
    {Mapped(10, 0), kMappedPrefix + 8},                       // private
    {Mapped(172, 16), kMappedPrefix + 12},                    // private
    {Mapped(192, 168), kMappedPrefix + 16},                   // private
    {Mapped(169, 254), kMappedPrefix + 16},                   // link-local
    {{}, 128},                                                // ::, which reaches the machine itself as 0.0.0.0 does
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},  // ::1
    {{0xFC}, 7},                                              // unique local
    {{0xFE, 0x80}, 10},                                       // link-local
}};

bool InRange(const AddressBytes& address, const Range& range)
{
    for (int bit = 0; bit < range.prefixBits; ++bit) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((address[byte] & mask) != (range.first[byte] & mask))
            return false;
    }
    return true;
}

// An IPv6 host without its brackets and any zone ("[fe80::1%25eth0]" gives "fe80::1").
std::string_view WithoutBrackets(std::string_view host)
{
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return host;
    host = host.substr(1, host.size() - 2);
    return host.substr(0, host.find('%'));
}

bool IsLocalhostName(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    constexpr std::string_view kLocalhost = "localhost";
    if (EqualsIgnoringAsciiCase(host, kLocalhost))
        return true;
    return host.size() > kLocalhost.size() &&
           EqualsIgnoringAsciiCase(host.substr(host.size() - kLocalhost.size() - 1), ".localhost");
}

// The address a download manager's link carries: Base64 of the address, framed by "AA" and "ZZ"
// for Thunder and by "[FLASHGET]" for FlashGet, bare for Xuanfeng; the text itself otherwise.
std::string AddressInside(std::string_view text)
{
    struct Framing {
        std::string_view scheme, before, after;
    };
    constexpr std::array<Framing, 3> kFramings{{
        {"qqdl://", "", ""},
        {"thunder://", "AA", "ZZ"},
        {"flashget://", "[FLASHGET]", "[FLASHGET]"},
    }};
    for (const Framing& framing : kFramings) {
        if (!StartsWithIgnoringAsciiCase(text, framing.scheme))
            continue;
        std::string inside = DecodeLocalLink(text.substr(framing.scheme.size()));
        if (std::string_view(inside).starts_with(framing.before))
            inside.erase(0, framing.before.size());
        // FlashGet links carry more after their frame ("&fileName"), which decodes to noise.
        if (const auto end = inside.rfind(framing.after); !framing.after.empty() && end != std::string::npos)
            inside.erase(end);
        return inside;
    }
    return std::string(text);
}

}  // namespace

bool IsPrivateIpAddress(std::string_view numeric)
{
    if (numeric.find('\0') != std::string_view::npos)
        return false;
    const std::optional<AddressBytes> bytes = platform::IpAddressBytes(std::string(numeric));
    return bytes && std::ranges::any_of(kPrivateRanges, [&](const Range& range) { return InRange(*bytes, range); });
}

bool IsPrivateHost(std::string_view host) { return IsLocalhostName(host) || IsPrivateIpAddress(WithoutBrackets(host)); }

PrivateAddressRule PrivateAddressRule::ForShare(std::string_view shareAddress, std::vector<std::string> countedPublic)
{
    PrivateAddressRule rule;
    rule.countedPublic_ = std::move(countedPublic);
    try {
        const WebAddress share = CheckWebAddress(NormalizePageUrl(shareAddress));
        rule.guarded_ = !IsPrivateHost(share.host) || rule.CountedPublic(share.host, share.port);
    } catch (const WorkflowError&) {
        rule.guarded_ = true;  // no request goes to it anyway; whatever follows is held off
    }
    return rule;
}

bool PrivateAddressRule::CountedPublic(std::string_view host, std::string_view port) const
{
    const std::string endpoint = std::string(host) + ":" + std::string(port);
    return std::ranges::find(countedPublic_, endpoint) != countedPublic_.end();
}

bool PrivateAddressRule::Allows(const WebAddress& target) const
{
    return !guarded_ || !IsPrivateHost(target.host) || CountedPublic(target.host, target.port);
}

void PrivateAddressRule::Check(const WebAddress& target, Use use) const
{
    if (Allows(target))
        return;
    switch (use) {
        case Use::Request:
            throw WorkflowError(ErrorKind::RefusedAddress,
                                Translatable("Refused a request to {1}: a share on a public host may not lead to a "
                                             "loopback, private or link-local address"),
                                {target.url});
        case Use::Redirect:
            throw WorkflowError(ErrorKind::RefusedAddress,
                                Translatable("Refused a redirect to {1}: a share on a public host may not lead to a "
                                             "loopback, private or link-local address"),
                                {target.url});
        case Use::HandOff:
            throw WorkflowError(ErrorKind::RefusedAddress,
                                Translatable("Refused the hand-off of {1}: a share on a public host may not lead to "
                                             "a loopback, private or link-local address"),
                                {target.url});
    }
}

bool PrivateAddressRule::AllowsOpening(std::string_view text) const
{
    if (!guarded_)
        return true;
    const std::string inside = AddressInside(text);
    const std::string_view scheme = SchemeOf(inside);
    if (!EqualsIgnoringAsciiCase(scheme, "http") && !EqualsIgnoringAsciiCase(scheme, "https"))
        return true;
    try {
        return Allows(CheckWebAddress(inside));
    } catch (const WorkflowError&) {
        return false;  // a browser may read more into it than the check can
    }
}

bool PrivateAddressRule::AllowsConnection(std::string_view numericAddress, long port) const
{
    if (!guarded_ || !IsPrivateIpAddress(numericAddress))
        return true;
    // An IPv6 address is written in brackets, as the rule's endpoints are. Built piece by piece:
    // MinGW's GCC warns falsely about overlapping copies in "[" + std::string(...).
    std::string host;
    if (numericAddress.find(':') == std::string_view::npos) {
        host = numericAddress;
    } else {
        host.reserve(numericAddress.size() + 2);
        host += '[';
        host += numericAddress;
        host += ']';
    }
    return CountedPublic(host, std::to_string(port));
}

}  // namespace quellbrook
