#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Header only: the option parser reads a rate on every platform, the download is not on all.
namespace quellbrook::download {

// A speed as curl's --limit-rate and wget's --limit-rate write it: a number of bytes per second,
// a decimal fraction allowed, with an optional K, M or G (either case) for 1024, 1024² or 1024³.
// Nothing for anything else, or for a speed past 2^63 bytes per second.
inline std::optional<std::uint64_t> ParseRate(std::string_view text);

// Each connection's share of a cap (0: no cap), which sizes its reads: the cap itself is held by
// the run's RateBudget (rate_budget.h).
inline std::uint64_t ConnectionRate(std::uint64_t rate, int connections);

// How much one read may take: no more than a second's worth under a cap, so that a capped
// connection never waits long enough after a read to look stalled.
inline long ReceiveBufferBytes(std::uint64_t connectionRate, long largest);

namespace rate_detail {

// libcurl takes no smaller buffer than this.
inline constexpr long kSmallestBuffer = 16L * 1024;
inline constexpr std::size_t kMostDigits = 24;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace rate_detail

inline std::optional<std::uint64_t> ParseRate(std::string_view text)
{
    if (text.empty() || text.size() > rate_detail::kMostDigits)
        return std::nullopt;
    double unit = 1.0;
    switch (text.back()) {
        case 'k':
        case 'K':
            unit = 1024.0;
            break;
        case 'm':
        case 'M':
            unit = 1024.0 * 1024.0;
            break;
        case 'g':
        case 'G':
            unit = 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
    }
    if (unit > 1.0)
        text.remove_suffix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), rate_detail::IsDigit) ||
        (point != std::string_view::npos &&
         (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), rate_detail::IsDigit))))
        return std::nullopt;
    double value = 0.0;
    for (const char c : whole)
        value = value * 10.0 + (c - '0');
    double scale = 0.1;
    for (const char c : fraction) {
        value += (c - '0') * scale;
        scale /= 10.0;
    }
    value = std::floor(value * unit);
    if (!(value < 9.2e18))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

inline std::uint64_t ConnectionRate(std::uint64_t rate, int connections)
{
    if (rate == 0)
        return 0;
    return std::max<std::uint64_t>(rate / static_cast<std::uint64_t>(std::max(connections, 1)), 1);
}

inline long ReceiveBufferBytes(std::uint64_t connectionRate, long largest)
{
    if (connectionRate == 0 || connectionRate >= static_cast<std::uint64_t>(largest))
        return largest;
    return std::max(static_cast<long>(connectionRate), rate_detail::kSmallestBuffer);
}

}  // namespace quellbrook::download
