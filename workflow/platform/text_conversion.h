#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellbrook::platform {

// Bytes in the named charset as UTF-8, through the system's own converter (glibc's iconv on
// Linux). `charset` is a plain name as a Content-Type gives it ("GBK", "big5", "ucs-4"). A
// sequence that is invalid, or cut off by the end, becomes U+FFFD and the conversion goes on.
// nullopt when the system knows no such charset; WorkflowError (Conversion) when the converter
// fails in a way it never should. The result is not yet checked: glibc, for one, passes UCS-4
// values past U+10FFFF through as bytes that are not UTF-8.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace quellbrook::platform
