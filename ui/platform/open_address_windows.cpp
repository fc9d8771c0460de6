#include "ui/platform/open_address.h"

#include <windows.h>

#include <shellapi.h>

#include <QApplication>
#include <QWidget>

namespace quellbrook {

// The shell's "open" verb, as Explorer does for a typed address: it finds the browser or download
// manager registered for the scheme. Qt has already initialised COM on the window's thread.
// Where nothing is registered, the shell says so in a box of its own; owned by the window whose
// button was pressed, that box stays in front of it and goes with it, instead of waiting unowned
// behind it.
void OpenWithSchemeHandler(const QString& address)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");
    const auto* wide = reinterpret_cast<const wchar_t*>(address.utf16());
    HWND owner = nullptr;
    if (const QWidget* window = QApplication::activeWindow())
        // Qt hands the native window over as an integer (WId); Windows wants it back as a handle.
        owner = reinterpret_cast<HWND>(window->winId());  // NOLINT(performance-no-int-to-ptr)
    ::ShellExecuteW(owner, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quellbrook
