#pragma once

// The private-address rule over any text, one line each: the share the user gave, a target
// address, the numeric address a connection reached and a no_proxy list. What a guarded rule lets
// through never names the user's own machine or network, however it is spelt, and a download
// manager's link is judged as the address it carries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/page_address.h"
#include "workflow/private_addresses.h"
#include "workflow/proxy_choice.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

namespace private_address {

inline std::string_view NextLine(std::string_view& rest)
{
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

inline std::string Base64(std::string_view bytes)
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

inline bool PrintableAscii(std::string_view text)
{
    for (const char c : text) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return !text.empty();
}

}  // namespace private_address

inline void FuzzPrivateAddress(const std::uint8_t* data, std::size_t size)
{
    using namespace private_address;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view share = NextLine(rest);
    const std::string_view target = NextLine(rest);
    const std::string_view connected = NextLine(rest);
    const std::string_view noProxy = NextLine(rest);

    const PrivateAddressRule rule = PrivateAddressRule::ForShare(share);
    const PrivateAddressRule open;
    QUELLBROOK_FUZZ_CHECK(!open.guarded());

    // An address and its IPv4-mapped IPv6 form are one address.
    const bool connectedPrivate = IsPrivateIpAddress(connected);
    if (connected.find(':') == std::string_view::npos && connected.find('\0') == std::string_view::npos)
        QUELLBROOK_FUZZ_CHECK(IsPrivateIpAddress("::ffff:" + std::string(connected)) == connectedPrivate);
    QUELLBROOK_FUZZ_CHECK(open.AllowsConnection(connected, 80));
    QUELLBROOK_FUZZ_CHECK(rule.AllowsConnection(connected, 80) == (!rule.guarded() || !connectedPrivate));

    try {
        const WebAddress checked = CheckWebAddress(target);
        QUELLBROOK_FUZZ_CHECK(open.Allows(checked));
        QUELLBROOK_FUZZ_CHECK(rule.Allows(checked) == (!rule.guarded() || !IsPrivateHost(checked.host)));
        // The host libcurl will connect to, read again, is judged alike.
        QUELLBROOK_FUZZ_CHECK(IsPrivateHost(CheckWebAddress(checked.url).host) == IsPrivateHost(checked.host));
        // A guarded share's own host is public.
        if (rule.guarded()) {
            try {
                QUELLBROOK_FUZZ_CHECK(!IsPrivateHost(CheckWebAddress(NormalizePageUrl(share)).host));
            } catch (const WorkflowError&) {
            }
        }
    } catch (const WorkflowError&) {
    }

    // Opening: an address and the three managers' links that carry it are judged alike.
    const bool allowed = rule.AllowsOpening(target);
    QUELLBROOK_FUZZ_CHECK(open.AllowsOpening(target));
    if (PrintableAscii(target) && SchemeOf(target) == "http") {
        QUELLBROOK_FUZZ_CHECK(rule.AllowsOpening("qqdl://" + Base64(target)) == allowed);
        QUELLBROOK_FUZZ_CHECK(rule.AllowsOpening("thunder://" + Base64("AA" + std::string(target) + "ZZ")) == allowed);
        QUELLBROOK_FUZZ_CHECK(
            rule.AllowsOpening("flashget://" + Base64("[FLASHGET]" + std::string(target) + "[FLASHGET]")) == allowed);
    }

    QUELLBROOK_FUZZ_CHECK(NoProxyNames("*", target));
    const bool named = NoProxyNames(noProxy, target);
    // A list names the host whatever else it holds beside it.
    if (named && noProxy != "*")
        QUELLBROOK_FUZZ_CHECK(NoProxyNames(std::string(noProxy) + ",unrelated.invalid", target));
}

}  // namespace quellbrook::fuzz
