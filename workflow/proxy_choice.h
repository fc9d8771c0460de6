#pragma once

#include <string>
#include <string_view>

#include "workflow/web_address.h"

namespace quellbrook {

// The proxy a request to the target goes through, chosen from the environment the way libcurl
// reads it (http_proxy for http; https_proxy or HTTPS_PROXY for https; else all_proxy or
// ALL_PROXY; none for a host no_proxy or NO_PROXY names); empty for a request straight to the
// server. A transfer that must know whether its connection is the server's or a proxy's sets
// the choice itself, so libcurl cannot choose otherwise.
std::string ProxyFor(const WebAddress& target);

// Whether a no_proxy list ("example.com, .lan, 10.0.0.0/8, ::1", or "*") names the host as a
// checked address holds it.
bool NoProxyNames(std::string_view noProxy, std::string_view host);

}  // namespace quellbrook
