#include "cli/download/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace quellbrook::download {
namespace {

// libcurl takes no smaller buffer than this.
constexpr long kSmallestBuffer = 16 * 1024;
constexpr std::size_t kMostDigits = 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> ParseRate(std::string_view text)
{
    if (text.empty() || text.size() > kMostDigits)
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
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), IsDigit) ||
        (point != std::string_view::npos &&
         (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), IsDigit))))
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

std::uint64_t ConnectionRate(std::uint64_t rate, int connections)
{
    if (rate == 0)
        return 0;
    return std::max<std::uint64_t>(rate / static_cast<std::uint64_t>(std::max(connections, 1)), 1);
}

long ReceiveBufferBytes(std::uint64_t connectionRate, long largest)
{
    if (connectionRate == 0 || connectionRate >= static_cast<std::uint64_t>(largest))
        return largest;
    return std::max(static_cast<long>(connectionRate), kSmallestBuffer);
}

}  // namespace quellbrook::download
