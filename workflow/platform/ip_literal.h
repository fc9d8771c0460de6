#pragma once

#include <array>
#include <optional>
#include <string>

namespace quellbrook::platform {

// Whether the text is an IPv4 address in dotted form or an IPv6 address (without brackets), as
// the system's own address parser reads them.
bool IsIpAddressLiteral(const std::string& text);

// The address's 16 bytes in network order, an IPv4 address in its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d); nothing for text that is neither.
std::optional<std::array<unsigned char, 16>> IpAddressBytes(const std::string& text);

}  // namespace quellbrook::platform
