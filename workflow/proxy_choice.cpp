#include "workflow/proxy_choice.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "workflow/ascii_text.h"
#include "workflow/platform/ip_literal.h"

namespace quellbrook {
namespace {

std::string_view Variable(const char* name)
{
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing sets the environment meanwhile
    return value ? std::string_view(value) : std::string_view();
}

std::string_view FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (const std::string_view value = Variable(name); !value.empty())
            return value;
    }
    return {};
}

std::string_view WithoutBrackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// A numeric entry, "10.0.0.0/8" or "::1": whether the address lies in it.
bool InNumericEntry(const std::array<unsigned char, 16>& address, std::string_view entry)
{
    const auto slash = entry.find('/');
    const std::string_view numeric = entry.substr(0, slash);
    const auto network = platform::IpAddressBytes(std::string(numeric));
    if (!network)
        return false;
    const bool v4 = numeric.find(':') == std::string_view::npos;
    int bits = 128;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        int prefix = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (error != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > (v4 ? 32 : 128))
            return false;
        bits = v4 ? 96 + prefix : prefix;
    }
    for (int bit = 0; bit < bits; ++bit) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((address[byte] & mask) != ((*network)[byte] & mask))
            return false;
    }
    return true;
}

bool NameInEntry(std::string_view name, std::string_view entry)
{
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.empty())
        return false;
    if (name.size() == entry.size())
        return EqualsIgnoringAsciiCase(name, entry);
    return name.size() > entry.size() && name[name.size() - entry.size() - 1] == '.' &&
           EqualsIgnoringAsciiCase(name.substr(name.size() - entry.size()), entry);
}

}  // namespace

bool NoProxyNames(std::string_view noProxy, std::string_view host)
{
    if (noProxy == "*")
        return true;
    std::string_view name = WithoutBrackets(host);
    if (name.ends_with('.'))
        name.remove_suffix(1);
    const auto address =
        name.find('\0') == std::string_view::npos ? platform::IpAddressBytes(std::string(name)) : std::nullopt;
    while (!noProxy.empty()) {
        const auto end = noProxy.find_first_of(", ");
        const std::string_view entry = noProxy.substr(0, end);
        noProxy.remove_prefix(end == std::string_view::npos ? noProxy.size() : end + 1);
        if (entry.empty())
            continue;
        if (address ? InNumericEntry(*address, WithoutBrackets(entry)) : NameInEntry(name, entry))
            return true;
    }
    return false;
}

std::string ProxyFor(const WebAddress& target, const ProxySetting& setting)
{
    std::string_view proxy;
    if (setting.proxy)
        proxy = *setting.proxy;
    else
        proxy = target.secure ? FirstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                              : FirstSet({"http_proxy", "all_proxy", "ALL_PROXY"});
    const std::string_view noProxy =
        setting.noProxy ? std::string_view(*setting.noProxy) : FirstSet({"no_proxy", "NO_PROXY"});
    if (proxy.empty() || NoProxyNames(noProxy, target.host))
        return {};
    return std::string(proxy);
}

}  // namespace quellbrook
