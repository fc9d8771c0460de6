#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// Checks a --server value by CheckServerAddress (workflow/web_address.h): the scheme and the host
// with an optional port, nothing else. Gives the address as the workflow wants it; throws
// CliFailure of kind "usage" saying what is wrong.
std::string CheckedServerAddress(std::string_view typed);

}  // namespace quellbrook::cli
