#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workflow/web_address.h"

namespace quellbrook {

// Whether an address in the system's numeric form ("127.0.0.1", "::1", "::ffff:10.0.0.1") is one of
// the user's own machine or network: unspecified (0.0.0.0/8, ::), loopback (127/8, ::1), private
// (10/8, 172.16/12, 192.168/16, fc00::/7) or link-local (169.254/16, fe80::/10), IPv4-mapped IPv6
// forms included. Text that is no address is not.
bool IsPrivateIpAddress(std::string_view numeric);

// Whether a host as a checked address holds it ("localhost", "10.1.2.3", "[fd00::1]") names such an
// address before any name lookup: an address literal of that kind, or "localhost" and the names
// under it, which resolvers keep on the loopback.
bool IsPrivateHost(std::string_view host);

// Where the requests made for one share may go. When the share the user gave is on a public host,
// a page that lives there could otherwise steer the tool (and aria2, and the user's browser) at
// services of the user's own machine or network, which trust requests from it: then no request
// may go to a private address, whether the address names it or a name resolves to it. A share
// the user gave on such an address (the demo host, a test host) keeps every address allowed.
class PrivateAddressRule {
public:
    // Allows every address.
    PrivateAddressRule() = default;

    // The rule for requests made on behalf of the share the user gave (as typed or as checked).
    // countedPublic lists loopback endpoints ("127.0.0.1:4711") that count as public hosts, so a
    // test can stand a loopback server in for a public one; the program itself never names any.
    static PrivateAddressRule ForShare(std::string_view shareAddress, std::vector<std::string> countedPublic = {});

    // Whether requests are held off private addresses at all.
    bool guarded() const { return guarded_; }

    // Whether the address may be asked for or handed on, judged by its host as written.
    bool Allows(const WebAddress& target) const;
    // What was about to be done with a refused address, for the message.
    enum class Use { Request, Redirect, HandOff };
    // Throws WorkflowError (RefusedAddress) when Allows does not.
    void Check(const WebAddress& target, Use use) const;
    // Whether a text may be handed to the desktop's opener: an address, or a download manager's
    // link (qqdl://, thunder://, flashget://) read for the address inside it. Text that leads to no
    // http or https address is the opener's to judge.
    bool AllowsOpening(std::string_view text) const;
    // Whether a connection just made to that address and port may carry the request.
    bool AllowsConnection(std::string_view numericAddress, long port) const;

private:
    bool CountedPublic(std::string_view host, std::string_view port) const;

    bool guarded_ = false;
    std::vector<std::string> countedPublic_;
};

}  // namespace quellbrook
