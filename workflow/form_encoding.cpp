#include "workflow/form_encoding.h"

#include <cctype>

namespace quellbrook {

void AppendPercentEncoded(std::string& out, unsigned char byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

std::string EncodeFormValue(std::string_view value)
{
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
            continue;
        }
        AppendPercentEncoded(encoded, byte);
    }
    return encoded;
}

}  // namespace quellbrook
