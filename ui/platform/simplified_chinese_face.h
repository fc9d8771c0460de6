#pragma once

#include <QString>

namespace quellbrook {

// The face the system itself picks to write Simplified Chinese, whatever the user's locale:
// fontconfig's best match for the language zh-cn, or on Windows the font mapper's for the GB2312
// character set. Empty where the system has none.
QString SystemSimplifiedChineseFace();

}  // namespace quellbrook
