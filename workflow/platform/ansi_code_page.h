#pragma once

#include <string>
#include <string_view>

namespace quellbrook::platform {

// The local link is decoded as the file host's own program decoded it, through the system's
// ANSI code page. Linux has none: its text is UTF-8, and bytes that are not valid UTF-8 are read
// as GBK, the code page of the simplified-Chinese systems the file host serves.

// Text (UTF-8) as bytes in the system's ANSI code page.
std::string TextToAnsiBytes(std::string_view text);

// Bytes in the system's ANSI code page as UTF-8 text; a byte the code page cannot read becomes
// U+FFFD.
std::string AnsiBytesToText(std::string_view bytes);

}  // namespace quellbrook::platform
