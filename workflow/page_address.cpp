#include "workflow/page_address.h"

#include "workflow/ascii_text.h"
#include "workflow/text_trim.h"
#include "workflow/utf8.h"

namespace quellbrook {
std::string NormalizePageUrl(std::string_view typed)
{
    const std::string_view trimmed = TrimControlCharacters(typed);

    if (StartsWithIgnoringAsciiCase(trimmed, "http://") || StartsWithIgnoringAsciiCase(trimmed, "https://"))
        return std::string(trimmed);
    return "http://" + std::string(trimmed);
}

std::string ExtractFileId(std::string_view pageUrl)
{
    constexpr std::string_view marker = "/file/";
    if (const auto at = pageUrl.find(marker); at != std::string_view::npos)
        return std::string(pageUrl.substr(at + marker.size()));
    return std::string(pageUrl.substr(OffsetAfterCharacters(pageUrl, 5)));
}

}  // namespace quellbrook
