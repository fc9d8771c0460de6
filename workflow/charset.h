#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// What to read a body as when its Content-Type names no charset this program knows.
enum class UndeclaredCharset {
    Latin1,  // each byte is the character of the same code
    Utf8,    // a byte-order mark is honoured
};

// The value of the charset parameter of a Content-Type header, unquoted; empty when there is none.
std::string CharsetParameter(std::string_view contentType);

// Decodes bytes by a charset label into valid UTF-8; invalid bytes become U+FFFD.
// Returns false (and leaves out untouched) when the label names no charset iconv knows.
bool DecodeByLabel(std::string_view bytes, std::string_view label, std::string& out);

// The text of an HTTP body, by its Content-Type's charset, else by the given fallback.
std::string DecodeBody(std::string_view bytes, std::string_view contentType, UndeclaredCharset fallback);

}  // namespace quellbrook
