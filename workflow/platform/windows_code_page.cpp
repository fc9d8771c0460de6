#include "workflow/platform/windows_code_page.h"

#include <windows.h>

#include <climits>

#include "workflow/utf8.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform::windows {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The Windows functions count in int; nothing the workflow converts comes near that.
int CheckedLength(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw WorkflowError(ErrorKind::TooLarge, Translatable("The text is too long to convert"));
    return static_cast<int>(size);
}

[[noreturn]] void ThrowConversionError(const char* what, unsigned codePage)
{
    throw WorkflowError(ErrorKind::Conversion, Translatable("Cannot convert the text ({1}, code page {2}, error {3})"),
                        {what, std::to_string(codePage), std::to_string(::GetLastError())});
}

// False when the bytes hold a sequence the code page cannot read; out then holds nothing useful.
bool TryToWide(std::string_view bytes, unsigned codePage, std::wstring& out)
{
    out.clear();
    if (bytes.empty())
        return true;
    const int size = CheckedLength(bytes.size());
    const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (needed <= 0) {
        if (::GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
            return false;
        ThrowConversionError("MultiByteToWideChar", codePage);
    }
    out.resize(static_cast<std::size_t>(needed));
    if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), needed) != needed)
        ThrowConversionError("MultiByteToWideChar", codePage);
    return true;
}

unsigned LongestCharacter(unsigned codePage)
{
    CPINFO info{};
    if (!::GetCPInfo(codePage, &info))
        ThrowConversionError("GetCPInfo", codePage);
    return info.MaxCharSize;
}

// The slow path, for bytes that hold an invalid sequence: one character at a time, each the
// shortest run of bytes the code page reads, and U+FFFD for a byte that starts none.
std::wstring ToWideReplacingInvalid(std::string_view bytes, unsigned codePage)
{
    const std::size_t longest = LongestCharacter(codePage);
    std::wstring wide;
    wide.reserve(bytes.size());
    std::wstring character;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 1;
        for (; length <= longest && i + length <= bytes.size(); ++length) {
            if (TryToWide(bytes.substr(i, length), codePage, character))
                break;
        }
        if (length > longest || i + length > bytes.size()) {
            wide.push_back(kReplacement);
            ++i;
            continue;
        }
        wide += character;
        i += length;
    }
    return wide;
}

std::string WideToCodePage(std::wstring_view text, unsigned codePage)
{
    if (text.empty())
        return {};
    const int size = CheckedLength(text.size());
    const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        ThrowConversionError("WideCharToMultiByte", codePage);
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), needed, nullptr, nullptr) != needed)
        ThrowConversionError("WideCharToMultiByte", codePage);
    return out;
}

std::wstring CodePageToWide(std::string_view bytes, unsigned codePage)
{
    std::wstring wide;
    if (TryToWide(bytes, codePage, wide))
        return wide;
    return ToWideReplacingInvalid(bytes, codePage);
}

// Windows replaces an unpaired surrogate with U+FFFD itself, but only from Vista on and not
// under every emulation of it; doing it here keeps the output valid UTF-8 everywhere.
std::wstring PairedSurrogatesOnly(std::wstring_view text)
{
    std::wstring out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 1 < out.size() && JoinSurrogates(out[i], out[i + 1])) {
            ++i;
            continue;
        }
        if (IsSurrogate(out[i]))
            out[i] = kReplacement;
    }
    return out;
}

}  // namespace

bool IsInstalledCodePage(unsigned codePage) { return ::IsValidCodePage(codePage) != 0; }

std::string CodePageToUtf8(std::string_view bytes, unsigned codePage)
{
    return WideToUtf8(CodePageToWide(bytes, codePage));
}

std::string Utf8ToCodePage(std::string_view text, unsigned codePage)
{
    return WideToCodePage(Utf8ToWide(text), codePage);
}

std::wstring Utf8ToWide(std::string_view text) { return CodePageToWide(text, CP_UTF8); }

std::string WideToUtf8(std::wstring_view text) { return WideToCodePage(PairedSurrogatesOnly(text), CP_UTF8); }

std::string SystemMessage(unsigned long error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(error);
    if (length > 0 && text != nullptr) {
        std::wstring_view wide(text, length);
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
            wide.remove_suffix(1);
        message = WideToUtf8(wide);
    }
    ::LocalFree(text);
    return message;
}

}  // namespace quellbrook::platform::windows
