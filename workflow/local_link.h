#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// The plain address inside a local link: the text as bytes of the system's ANSI code page, Base64
// with every other byte filtered out, "=" read as zero, trailing zero bytes removed, the bytes read
// back through the ANSI code page (workflow/platform/ansi_code_page.h: on Linux, UTF-8 when valid
// and GBK otherwise).
std::string DecodeLocalLink(std::string_view link);

}  // namespace quellbrook
