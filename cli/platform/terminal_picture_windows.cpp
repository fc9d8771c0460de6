// Windows consoles draw no pictures here: chafa needs GLib, which is not cross-built. The picture
// goes to a PNG file and the default image viewer opens it, through the shell's "open" verb.
#include "cli/terminal_picture.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "cli/png_file.h"
#include "workflow/platform/windows_code_page.h"

namespace quellbrook::cli {

PictureChoice ChoosePictureMode(bool noColour) { return {PictureMode::Symbols, !noColour}; }

// Each try of a share gets a file of its own, in case the viewer still holds the last one open.
std::string TerminalPicture(const Picture& picture, const PictureChoice&, TerminalSize, const std::string& directory)
{
    static std::atomic<unsigned> count{0};
    const std::string path = directory + "\\verification-" + std::to_string(++count) + ".png";
    WritePngFile(picture, path);
    const std::wstring wide = quellbrook::platform::windows::Utf8ToWide(path);
    ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return "The verification picture is open in the image viewer (" + path + ").\n";
}

std::optional<std::string> PictureLibrary() { return std::nullopt; }

}  // namespace quellbrook::cli
