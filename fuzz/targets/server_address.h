#pragma once

// The check of a typed address, over any text: a server it accepts is the scheme, the host and an
// optional port only, spelled plainly, and reads back as itself; a share or a service it accepts
// the workflow can fetch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/ascii_text.h"
#include "workflow/web_address.h"

namespace quellbrook::fuzz {

inline void FuzzServerAddress(const std::uint8_t* data, std::size_t size)
{
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    // A share or a service the check takes is an address the workflow can fetch.
    for (const TypedAddressUse use : {TypedAddressUse::Share, TypedAddressUse::Service}) {
        if (CheckTypedAddress(typed, use).fault == TypedAddressFault::None)
            QUELLBROOK_FUZZ_CHECK(LooksLikeWebAddress(typed));
    }
    const TypedAddressCheck check = CheckTypedAddress(typed, TypedAddressUse::Server);
    if (check.fault == TypedAddressFault::NotPlain) {
        // The spelling suggested instead is taken as it is.
        const TypedAddressCheck suggested = CheckTypedAddress(check.address, TypedAddressUse::Server);
        QUELLBROOK_FUZZ_CHECK(suggested.fault == TypedAddressFault::None && suggested.address == check.address);
        return;
    }
    if (check.fault != TypedAddressFault::None) {
        QUELLBROOK_FUZZ_CHECK(check.address.empty());
        return;
    }
    const std::string& accepted = check.address;
    const bool secure = accepted.starts_with("https://");
    QUELLBROOK_FUZZ_CHECK(secure || accepted.starts_with("http://"));
    const std::string_view authority = std::string_view(accepted).substr(secure ? 8 : 7);
    QUELLBROOK_FUZZ_CHECK(!authority.empty());
    for (const char c : authority) {
        const auto byte = static_cast<unsigned char>(c);
        QUELLBROOK_FUZZ_CHECK(byte > 0x20 && byte < 0x7F);
        QUELLBROOK_FUZZ_CHECK(std::string_view("/?#@%\\\"<>^`{|}").find(c) == std::string_view::npos);
    }
    // What was typed, but for the scheme's case and one final "/".
    std::string_view written = typed;
    if (written.ends_with('/'))
        written.remove_suffix(1);
    QUELLBROOK_FUZZ_CHECK(EqualsIgnoringAsciiCase(written, accepted));
    QUELLBROOK_FUZZ_CHECK(written.substr(secure ? 5 : 4) == std::string_view(accepted).substr(secure ? 5 : 4));

    QUELLBROOK_FUZZ_CHECK(CheckTypedAddress(accepted, TypedAddressUse::Server).address == accepted);
    QUELLBROOK_FUZZ_CHECK(CheckTypedAddress(accepted + "/", TypedAddressUse::Server).address == accepted);
    // The workflow puts paths after it; libcurl then reads the same server.
    const WebAddress page = CheckWebAddress(accepted + "/file/1");
    QUELLBROOK_FUZZ_CHECK(page.url == accepted + "/file/1");
    QUELLBROOK_FUZZ_CHECK(page.path == "/file/1");
    QUELLBROOK_FUZZ_CHECK(page.secure == secure);
}

}  // namespace quellbrook::fuzz
