#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "workflow/picture.h"

namespace quellbrook {

// Larger images are refused before any pixel memory is allocated.
inline constexpr int kMaxPictureSide = 4096;

// What libpng itself may hold at once while decoding one image, on top of the picture's own
// pixels (at most 4096 × 4096 × 4 bytes = 64 MiB): its two structs, zlib's inflate state and
// window, and the few rows it filters and deinterlaces. Chunks the picture does not need are
// skipped unread, so nothing else grows with the file. 32 of the widest rows (4096 pixels of
// 16-bit RGBA) make 1 MiB, ten times what the widest image was measured to need; an image that
// would need more is refused.
inline constexpr std::size_t kMaxPngWorkingMemory = 32 * std::size_t{kMaxPictureSide} * 8;

// Decodes a PNG of any colour type and bit depth into RGBA; throws WorkflowError (BadImage with
// libpng's message for a broken file, TooLarge for an image beyond the limits above).
Picture DecodePng(std::span<const std::uint8_t> bytes);

// The same, also telling the most memory libpng held at any one time, for the tests and
// benchmarks that hold the decoder to its bound.
Picture DecodePng(std::span<const std::uint8_t> bytes, std::size_t& peakWorkingMemory);

// Told the decoded picture's size in bytes (width × height × 4) once the header has been read and
// checked, before the pixels' memory is taken, so a caller can hold several pictures to one
// budget; it may wait, or throw to refuse the picture.
using BeforePixels = std::function<void(std::size_t pictureBytes)>;
Picture DecodePng(std::span<const std::uint8_t> bytes, const BeforePixels& beforePixels);

}  // namespace quellbrook
