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

}  // namespace quellbrook::platform
