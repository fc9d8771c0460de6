#include "cli/visible_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"

namespace quellbrook::cli {
namespace {

void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string VisibleText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Sequence> decoded = DecodeFirstCodePoint(text);
        if (!decoded) {
            AppendEscape(out, "\\x%02x", static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->codePoint;
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x80 && IsInvisible(c))
            AppendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        else if (IsInvisible(c))
            AppendEscape(out, c > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(c));
        else
            out.append(text.substr(0, decoded->length));
        text.remove_prefix(decoded->length);
    }
    return out;
}

}  // namespace quellbrook::cli
