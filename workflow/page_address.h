#pragma once

#include <string>
#include <string_view>

namespace quellbrook {

// Trims control characters and spaces from both ends and puts "http://" in front unless the
// address already starts with an http or https scheme (in any case).
std::string NormalizePageUrl(std::string_view typed);

// The text after the first "/file/"; without one, the address less its first five characters.
std::string ExtractFileId(std::string_view pageUrl);

}  // namespace quellbrook
