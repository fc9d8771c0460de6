#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

namespace quellbrook::standin {

// A PNG file in memory of RGBA pixels (rows top to bottom, four bytes a pixel), 8 bits a sample.
std::string EncodeRgbaPng(int width, int height, const std::vector<std::uint8_t>& rgba);

// A PNG file in memory of any colour type (PNG_COLOR_TYPE_*) and bit depth, so tests can build
// the less common layouts a decoder must read. Each row holds the packed samples exactly as a PNG
// scanline does before filtering: sub-byte samples leftmost in the high bits, 16-bit samples big
// endian. trns is the body of the tRNS chunk: one alpha a palette entry for palette images, a
// 2-byte gray or 6-byte RGB big-endian colour for the others; empty writes no tRNS chunk.
// Throws WorkflowError with libpng's message when libpng refuses the layout.
std::string EncodePng(int width, int height, int colorType, int bitDepth,
                      const std::vector<std::vector<std::uint8_t>>& rows, const std::vector<png_color>& palette = {},
                      const std::vector<std::uint8_t>& trns = {}, bool interlaced = false);

}  // namespace quellbrook::standin
