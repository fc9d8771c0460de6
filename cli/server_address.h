#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// Checks a --server value: "http://" or "https://", a host name, an IPv4 address or a bracketed
// IPv6 address, and an optional port, nothing else (no user, path, query or fragment; one final
// "/" is allowed and dropped). Gives the address as the workflow wants it, scheme in lower case;
// throws CliFailure of kind "usage" saying what is wrong.
std::string CheckedServerAddress(std::string_view typed);

}  // namespace quellbrook::cli
