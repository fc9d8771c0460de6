#pragma once

#include <string>
#include <string_view>

// Windows only: the conversions between code pages that the Windows seams share.
namespace quellbrook::platform::windows {

// Whether this system can convert from and to the code page (Wine 8, for one, lacks 54936).
bool IsInstalledCodePage(unsigned codePage);

// Bytes in a code page that MultiByteToWideChar knows, as UTF-8. A byte that starts no valid
// character becomes U+FFFD and the conversion goes on with the next byte, as iconv is used on
// Linux.
std::string CodePageToUtf8(std::string_view bytes, unsigned codePage);

// UTF-8 text as bytes of a code page; a character the code page lacks becomes its default
// character (usually "?").
std::string Utf8ToCodePage(std::string_view text, unsigned codePage);

// UTF-8 text as UTF-16 for the wide Windows functions; invalid bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

// UTF-16 from Windows as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// What the system says a GetLastError() value means, as UTF-8, without the trailing line break;
// "error N" when it has no words for it.
std::string SystemMessage(unsigned long error);

}  // namespace quellbrook::platform::windows
