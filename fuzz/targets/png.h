#pragma once

// The verification image's decoder over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/targets/check.h"
#include "workflow/png_decoder.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

inline void FuzzPng(const std::uint8_t* data, std::size_t size)
{
    try {
        std::size_t peakWorkingMemory = 0;
        const Picture picture = DecodePng(std::span<const std::uint8_t>(data, size), peakWorkingMemory);
        QUELLBROOK_FUZZ_CHECK(peakWorkingMemory <= kMaxPngWorkingMemory);
        QUELLBROOK_FUZZ_CHECK(picture.width > 0 && picture.width <= kMaxPictureSide);
        QUELLBROOK_FUZZ_CHECK(picture.height > 0 && picture.height <= kMaxPictureSide);
        QUELLBROOK_FUZZ_CHECK(picture.rgba.size() == std::size_t(picture.width) * std::size_t(picture.height) * 4);
    } catch (const WorkflowError&) {
    }
}

}  // namespace quellbrook::fuzz
