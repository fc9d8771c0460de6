#include "ui/openable_address.h"

#include <array>
#include <optional>

#include "workflow/ascii_text.h"
#include "workflow/invisible_characters.h"
#include "workflow/utf8.h"
#include "workflow/web_address.h"

namespace quellbrook {
namespace {

constexpr std::array<std::string_view, 6> kOpenableSchemes{"http", "https", "ftp", "thunder", "qqdl", "flashget"};

bool IsOpenableScheme(std::string_view scheme)
{
    for (std::string_view known : kOpenableSchemes) {
        if (EqualsIgnoringAsciiCase(scheme, known))
            return true;
    }
    return false;
}

}  // namespace

bool IsRefusedInAddress(char32_t c)
{
    if (c < 0x7F && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
        return true;
    return IsInvisible(c) || IsBlank(c) || (c >= 0xD800 && c <= 0xDFFF);
}

bool IsOpenableUtf8Address(std::string_view text)
{
    for (std::string_view rest = text; !rest.empty();) {
        const std::optional<Utf8Sequence> decoded = DecodeFirstCodePoint(rest);
        if (!decoded || IsRefusedInAddress(decoded->codePoint))
            return false;
        rest.remove_prefix(decoded->length);
    }
    const std::string_view scheme = SchemeOf(text);
    if (!IsOpenableScheme(scheme))
        return false;
    const std::string_view afterColon = text.substr(scheme.size() + 1);
    return afterColon.starts_with("//") && afterColon.size() > 2;
}

}  // namespace quellbrook
