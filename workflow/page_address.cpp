#include "workflow/page_address.h"

#include "workflow/ascii_text.h"
#include "workflow/text_trim.h"

namespace quellbrook {
namespace {

// Byte offset just past the first `count` characters of UTF-8 text (or its end).
std::size_t OffsetAfterCharacters(std::string_view text, std::size_t count)
{
    std::size_t offset = 0;
    for (std::size_t seen = 0; offset < text.size() && seen < count; ++seen) {
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
            ++offset;
    }
    return offset;
}

}  // namespace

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
