#include "workflow/http_answer.h"

#include "workflow/ascii_text.h"

namespace quellbrook {

std::string HttpAnswer::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoringAsciiCase(key, name))
            return value;
    }
    return {};
}

}  // namespace quellbrook
