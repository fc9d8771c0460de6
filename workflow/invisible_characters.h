#pragma once

namespace quellbrook {

// The one idea of which characters of a server's text show nothing of their own, shared by
// whatever shows or keeps such text (the terminal, file names, the desktop's opener), so that
// none of them lets through what another stops.

// A control (C0, DEL, C1), a format character (General_Category Cf), a line or paragraph
// separator, or a default-ignorable code point, of Unicode 15.1; unassigned code points of the
// ignorable blocks count, so a format character added later is caught already. Such a character
// can move a terminal's cursor, break a line, reorder the text around it ("gpj.exe" shown as
// "exe.jpg") or make two different texts look the same.
bool IsInvisible(char32_t c);

// A blank: U+0020 and the other space separators (General_Category Zs). Blanks show as space, so
// they are not invisible, but one at either end of a name or inside an address cannot be seen.
bool IsBlank(char32_t c);

}  // namespace quellbrook
