#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// The plain address inside a local link: Base64 with every other byte filtered out, "=" read as
// zero, trailing zero bytes removed, the bytes read as UTF-8 when valid and as GBK otherwise.
std::string DecodeLocalLink(std::string_view link);

// Bytes that may come from a simplified-Chinese system: valid UTF-8 is kept, anything else is read
// as GBK with invalid bytes as U+FFFD.
std::string AnsiBytesToText(std::string_view bytes);

}  // namespace quellbrook
