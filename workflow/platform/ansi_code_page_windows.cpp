#include "workflow/platform/ansi_code_page.h"

#include <windows.h>

#include "workflow/platform/windows_code_page.h"

namespace quellbrook::platform {

// Windows has the real thing: the code page the user's system locale sets (936 on a
// simplified-Chinese Windows), read anew each time as the file host's own program did.
std::string TextToAnsiBytes(std::string_view text) { return windows::Utf8ToCodePage(text, ::GetACP()); }

std::string AnsiBytesToText(std::string_view bytes) { return windows::CodePageToUtf8(bytes, ::GetACP()); }

}  // namespace quellbrook::platform
