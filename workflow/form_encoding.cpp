#include "workflow/form_encoding.h"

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
        // ASCII letters and digits only, whatever the locale: a locale may call bytes past 0x7F letters.
        const bool alphanumeric =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alphanumeric || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
            continue;
        }
        AppendPercentEncoded(encoded, byte);
    }
    return encoded;
}

}  // namespace quellbrook
