#include <windows.h>

#include <array>
#include <type_traits>

#include "ui/platform/simplified_chinese_face.h"
#include "workflow/unique_handle.h"

namespace quellbrook {
namespace {

BOOL DeleteFontHandle(HFONT font) { return ::DeleteObject(font); }
int ReleaseScreenContext(HDC context) { return ::DeleteDC(context); }

}  // namespace

QString SystemSimplifiedChineseFace()
{
    // A font asked for by character set alone: the font mapper answers with the face it would
    // write GB2312 text in, as it does for a Simplified Chinese program.
    LOGFONTW wanted{};
    wanted.lfCharSet = GB2312_CHARSET;
    wanted.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const UniqueHandle<std::remove_pointer_t<HDC>, ReleaseScreenContext> context(::CreateCompatibleDC(nullptr));
    const UniqueHandle<std::remove_pointer_t<HFONT>, DeleteFontHandle> font(::CreateFontIndirectW(&wanted));
    if (!context || !font)
        return {};
    const HGDIOBJ previous = ::SelectObject(context.get(), font.get());
    std::array<wchar_t, LF_FACESIZE> face{};
    const int length = ::GetTextFaceW(context.get(), static_cast<int>(face.size()), face.data());
    ::SelectObject(context.get(), previous);
    if (length <= 1)
        return {};
    return QString::fromWCharArray(face.data(), length - 1);
}

}  // namespace quellbrook
