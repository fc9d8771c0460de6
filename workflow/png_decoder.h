#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "workflow/picture.h"

namespace quellbrook {

// Larger images are refused before any pixel memory is allocated.
inline constexpr int kMaxPictureSide = 4096;

// Decodes a PNG of any colour type and bit depth into RGBA; throws WorkflowError with libpng's
// message for a broken file, and with the path and the system's reason when the file cannot be read.
Picture DecodePng(std::span<const std::uint8_t> bytes);
Picture DecodePngFile(const std::string& path);

}  // namespace quellbrook
