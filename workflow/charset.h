#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// What to read a body as when its Content-Type names no charset this program knows.
enum class UndeclaredCharset {
    // Each byte is the character of the same code; but a body that names no charset at all and
    // whose bytes are valid UTF-8 is read as UTF-8, which is what such a page is in practice.
    Latin1,
    Utf8,  // a byte-order mark is honoured
};

// The value of the charset parameter of a Content-Type header, unquoted; empty when there is none.
std::string CharsetParameter(std::string_view contentType);

// Decodes bytes by a charset label (trimmed, any case) into valid UTF-8; invalid bytes become U+FFFD.
// GB2312 and its aliases are read as GBK, which real pages labelled so rely on.
// Returns false (and leaves out untouched) when the label names no charset the system's converter
// knows, or carries anything beyond a plain name, such as iconv's "//IGNORE".
bool DecodeByLabel(std::string_view bytes, std::string_view label, std::string& out);

// The text of an HTTP body, by its Content-Type's charset, else by the given fallback; a charset
// named inside the body (a meta tag) is never consulted.
std::string DecodeBody(std::string_view bytes, std::string_view contentType, UndeclaredCharset fallback);

}  // namespace quellbrook
