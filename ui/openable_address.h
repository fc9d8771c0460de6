#pragma once

#include <string_view>

namespace quellbrook {

// Whether a text (UTF-8), which may come from the file host, is fit for the desktop's opener: an
// address of the web or of one of the three download managers, and nothing that would start a
// file, a share or a script instead. Text that is not well-formed UTF-8 is refused. Plain C++, so
// the fuzzer can drive the same check the window makes.
bool IsOpenableUtf8Address(std::string_view text);

// The code points an opened address may not hold: controls and blanks could make the text more
// than one argument or address, invisible format and ignorable characters could make it read as
// another, surrogates are no characters at all, and a few ASCII signs are never in an address as
// they are.
bool IsRefusedInAddress(char32_t c);

}  // namespace quellbrook
