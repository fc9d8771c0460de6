#pragma once

// The origin marks of a file in the download directory, as anyone who can write there may have
// left them: a Zone.Identifier stream, or the two extended attributes. What is accepted is what
// this program writes, and writing it again reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/download/file_origin.h"
#include "fuzz/targets/check.h"

namespace quellbrook::fuzz {

inline void CheckAcceptedOrigin(const download::FileOrigin& origin)
{
    QUELLBROOK_FUZZ_CHECK(!origin.address.empty() && !origin.validator.empty());
    QUELLBROOK_FUZZ_CHECK(origin.address.size() <= download::kMaxOriginBytes);
    QUELLBROOK_FUZZ_CHECK(origin.address.find_first_of(" \r\n", 0) == std::string::npos);
    for (const char c : origin.address + origin.validator)
        QUELLBROOK_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    const auto text = download::FormatZoneIdentifier(origin);
    QUELLBROOK_FUZZ_CHECK(text && download::ParseZoneIdentifier(*text) == origin);
}

inline void FuzzFileOrigin(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto origin = download::ParseZoneIdentifier(text)) {
        QUELLBROOK_FUZZ_CHECK(text.size() <= download::kMaxOriginBytes);
        CheckAcceptedOrigin(*origin);
    }

    // The same bytes as the two attributes, split at the first NUL.
    const std::size_t split = text.find('\0');
    const std::string_view address = text.substr(0, split);
    const std::string_view validator = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    if (const auto origin = download::CheckedOrigin(address, validator)) {
        QUELLBROOK_FUZZ_CHECK(origin->address == address && origin->validator == validator);
        CheckAcceptedOrigin(*origin);
    }
}

}  // namespace quellbrook::fuzz
