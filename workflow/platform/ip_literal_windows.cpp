#include "workflow/platform/ip_literal.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quellbrook::platform {

// InetPtonA needs no WSAStartup: it only parses.
bool IsIpAddressLiteral(const std::string& text)
{
    unsigned char address[16];
    return InetPtonA(AF_INET, text.c_str(), address) == 1 || InetPtonA(AF_INET6, text.c_str(), address) == 1;
}

std::optional<std::array<unsigned char, 16>> IpAddressBytes(const std::string& text)
{
    std::array<unsigned char, 16> bytes{};
    if (InetPtonA(AF_INET6, text.c_str(), bytes.data()) == 1)
        return bytes;
    unsigned char v4[4];
    if (InetPtonA(AF_INET, text.c_str(), v4) != 1)
        return std::nullopt;
    bytes.fill(0);
    bytes[10] = bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = v4[i];
    return bytes;
}

}  // namespace quellbrook::platform
