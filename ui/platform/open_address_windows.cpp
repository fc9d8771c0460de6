#include "ui/platform/open_address.h"

#include <windows.h>

#include <shellapi.h>

namespace quellbrook {

// The shell's "open" verb, as Explorer does for a typed address: it finds the browser or download
// manager registered for the scheme. Qt has already initialised COM on the window's thread.
void OpenWithSchemeHandler(const QString& address)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");
    const auto* wide = reinterpret_cast<const wchar_t*>(address.utf16());
    ::ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quellbrook
