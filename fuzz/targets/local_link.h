#pragma once

// The local link's decoding over any text, and over Base64 that is well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "standin/fake_file_host.h"
#include "workflow/local_link.h"
#include "workflow/utf8.h"

namespace quellbrook::fuzz {

inline void FuzzLocalLink(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(DecodeLocalLink(bytes)));

    // An address the file host encoded comes back exactly, trailing zero bytes aside.
    if (IsValidUtf8(bytes) && (bytes.empty() || bytes.back() != '\0'))
        QUELLBROOK_FUZZ_CHECK(DecodeLocalLink(standin::Base64(bytes)) == bytes);
}

}  // namespace quellbrook::fuzz
