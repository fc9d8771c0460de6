#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// Percent-encodes a value for a query string or a form body: only RFC 3986's unreserved
// characters stay as they are, so a value can never add or change a field.
std::string EncodeFormValue(std::string_view value);

// Appends the byte as "%XX" with upper-case hex digits.
void AppendPercentEncoded(std::string& out, unsigned char byte);

}  // namespace quellbrook
