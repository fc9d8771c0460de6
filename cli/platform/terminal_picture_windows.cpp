// Windows consoles draw no pictures here: chafa needs GLib, which is not cross-built. The picture
// goes to a PNG file and the default image viewer opens it, through the shell's "open" verb.
#include "cli/terminal_picture.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "cli/platform/system.h"
#include "cli/png_file.h"
#include "workflow/platform/windows_code_page.h"

namespace quellbrook::cli {

PictureChoice ChoosePictureMode(bool noColour) { return {PictureMode::Symbols, !noColour}; }

// The file stays after the run, since the viewer may still be showing it.
std::string TerminalPicture(const Picture& picture, const PictureChoice&, TerminalSize)
{
    static const std::string directory = platform::MakePrivateDirectory();
    static std::atomic<unsigned> count{0};
    const std::string path = directory + "\\verification-" + std::to_string(++count) + ".png";
    WritePngFile(picture, path);
    const std::wstring wide = quellbrook::platform::windows::Utf8ToWide(path);
    ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return "The verification picture is open in the image viewer (" + path + ").\n";
}

}  // namespace quellbrook::cli
