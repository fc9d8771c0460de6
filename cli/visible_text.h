#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// Server text made harmless for a terminal: every invisible character (workflow/
// invisible_characters.h: controls, format characters such as the bidirectional controls and the
// byte-order mark, line separators, default-ignorable code points) and every byte that is not
// part of valid UTF-8 is shown as a visible escape ("\x1b", "\u009b", "\u202e", "\U000e0041"), and a
// backslash as "\\", so the result holds no byte a terminal acts on and reads back without
// ambiguity. Other text passes unchanged.
std::string VisibleText(std::string_view text);

}  // namespace quellbrook::cli
