#include "workflow/fill_text.h"

namespace quellbrook {
namespace {

template <typename Values>
std::string FillFrom(std::string_view text, const Values& values)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool placeholder =
            text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}';
        const auto index = placeholder ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
        if (index < values.size()) {
            out += values.begin()[index];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values)
{
    return FillFrom(text, values);
}

std::string Fill(std::string_view text, const std::vector<std::string>& values) { return FillFrom(text, values); }

}  // namespace quellbrook
