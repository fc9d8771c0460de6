#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quellbrook::download {

// A speed as curl's --limit-rate and wget's --limit-rate write it: a number of bytes per second,
// a decimal fraction allowed, with an optional K, M or G (either case) for 1024, 1024² or 1024³.
// Nothing for anything else, or for a speed past 2^63 bytes per second.
std::optional<std::uint64_t> ParseRate(std::string_view text);

// Each connection's share of the whole download's cap (0: no cap), so that the connections
// together stay within it.
std::uint64_t ConnectionRate(std::uint64_t rate, int connections);

// How much one read may take: no more than a second's worth under a cap, so that a capped
// connection never waits long enough after a read to look stalled.
long ReceiveBufferBytes(std::uint64_t connectionRate, long largest);

}  // namespace quellbrook::download
