#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// The checks of the addresses the user types, each by CheckTypedAddress (workflow/web_address.h)
// for its use, with what is wrong in the user's words. Each throws CliFailure of kind Usage.

// A --server value: the scheme and the host with an optional port, nothing else. Gives the
// address as the workflow wants it.
std::string CheckedServerAddress(std::string_view typed);

// A share page's address; `where` ("FILE:LINE: ") goes in front of the message when the address
// came from a list. One holding a NUL is left to the batch, which fails that share alone.
void CheckShareAddress(std::string_view typed, const std::string& where);

// aria2's JSON-RPC address: http or https, ending in /jsonrpc, on any host.
void CheckRpcAddress(std::string_view typed);

}  // namespace quellbrook::cli
