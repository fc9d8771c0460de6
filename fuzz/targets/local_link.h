#pragma once

// The local link's decoding over any text, and over Base64 that is well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/charset.h"
#include "workflow/local_link.h"

namespace quellbrook::fuzz {

inline std::string Base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
        if (left > 1)
            group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
        if (left > 2)
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

inline void FuzzLocalLink(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(DecodeLocalLink(bytes)));

    // An address the file host encoded comes back exactly, trailing zero bytes aside.
    if (IsValidUtf8(bytes) && (bytes.empty() || bytes.back() != '\0'))
        QUELLBROOK_FUZZ_CHECK(DecodeLocalLink(Base64(bytes)) == bytes);
}

}  // namespace quellbrook::fuzz
