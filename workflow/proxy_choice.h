#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workflow/web_address.h"

namespace quellbrook {

// The user's own choice of proxy, which goes before the environment's, as curl's -x and --noproxy
// do: each part left unset is read from the environment instead.
struct ProxySetting {
    // Every request's proxy, with its scheme ("http://user:password@proxy:3128"); "" for none at
    // all. Unset: http_proxy, https_proxy and all_proxy.
    std::optional<std::string> proxy;
    // The hosts reached straight, as no_proxy lists them ("*" for all). Unset: no_proxy.
    std::optional<std::string> noProxy;
};

// The proxy a request to the target goes through: the setting's, else the environment's the way
// libcurl reads it (http_proxy for http; https_proxy or HTTPS_PROXY for https; else all_proxy or
// ALL_PROXY); none for a host the setting's no-proxy list names, else no_proxy or NO_PROXY. Empty
// for a request straight to the server. Every transfer sets this choice itself, so libcurl never
// chooses otherwise, and the connection's check knows a proxy's address from the server's.
std::string ProxyFor(const WebAddress& target, const ProxySetting& setting);

// Whether a no_proxy list ("example.com, .lan, 10.0.0.0/8, ::1", or "*") names the host as a
// checked address holds it.
bool NoProxyNames(std::string_view noProxy, std::string_view host);

}  // namespace quellbrook
