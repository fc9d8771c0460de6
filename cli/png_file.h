#pragma once

#include <string>

#include "workflow/picture.h"

namespace quellbrook::cli {

// Writes the decoded picture as an 8-bit RGBA PNG file (created or truncated, mode 0600 before the
// umask), for a viewer, an OCR program or the user's own --captcha-file. Throws WorkflowError
// (FileSystem) when it cannot, and when something other than a regular file stands at the path:
// a planted symbolic link is never followed, a FIFO never waited on.
void WritePngFile(const Picture& picture, const std::string& path);

}  // namespace quellbrook::cli
