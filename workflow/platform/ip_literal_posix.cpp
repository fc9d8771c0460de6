#include "workflow/platform/ip_literal.h"

#include <arpa/inet.h>

namespace quellbrook::platform {

bool IsIpAddressLiteral(const std::string& text)
{
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace quellbrook::platform
