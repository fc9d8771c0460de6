#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

// The text with each "{1}" ... "{9}" replaced by that value, in one pass, so a translation can put
// them in its own order and a value that holds "{2}" stays as it is. A number without a value stays.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);
std::string Fill(std::string_view text, const std::vector<std::string>& values);

}  // namespace quellbrook
