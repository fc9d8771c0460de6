#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellbrook::download {

// The longest name most Linux file systems take (NAME_MAX), in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A name for a file in the download directory, made from the share's file name as the server gave
// it, which is hostile. The same rules on every system, so that a name is safe on Windows too:
// the result is never empty, never "." or "..", holds no '/', '\\', none of <>:"|?* and no
// invisible character (workflow/invisible_characters.h: NUL, controls, line separators,
// bidirectional controls, the byte-order mark ...), is valid UTF-8 (each byte of a broken sequence
// becomes U+FFFD), has no blank or dot at either end, gets "_" in front when Windows would take it
// for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any case and with any
// extension: "NUL.txt" becomes "_NUL.txt"), and is at most maxBytes long, cut at a character
// boundary with its extension kept. When nothing usable is left
// of the name, the last segment of the address's path is tried the same way (percent-decoded), and
// then "download".
std::string SafeFileName(std::string_view serverName, std::string_view address,
                         std::size_t maxBytes = kMaxFileNameBytes);

// Cuts an already safe name to maxBytes at a character boundary, keeping its extension when the
// extension leaves room for a stem; trailing blanks and dots left by the cut are dropped.
std::string FitFileName(std::string_view safeName, std::size_t maxBytes);

// "stem (n).ext" ("archive (2).tar" for "archive.tar"), within maxBytes, for a name already taken.
std::string NumberedFileName(std::string_view safeName, unsigned number, std::size_t maxBytes);

}  // namespace quellbrook::download
