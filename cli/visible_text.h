#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// Server text made harmless for a terminal: every control character (C0, DEL, C1), every byte
// that is not part of valid UTF-8, and the Unicode controls that reorder or break lines are shown
// as visible escapes ("\x1b", "\u009b", "\u202e"), and a backslash as "\\", so the result holds
// no byte a terminal acts on and reads back without ambiguity. Other text passes unchanged.
std::string VisibleText(std::string_view text);

}  // namespace quellbrook::cli
