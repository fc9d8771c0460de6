#pragma once

#include <string>

namespace quellbrook::platform {

// Whether the text is an IPv4 address in dotted form or an IPv6 address (without brackets), as
// the system's own address parser reads them.
bool IsIpAddressLiteral(const std::string& text);

}  // namespace quellbrook::platform
