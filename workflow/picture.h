#pragma once

#include <cstdint>
#include <vector>

namespace quellbrook {

// A decoded image: rows top to bottom, four bytes per pixel (R, G, B, A), alpha not premultiplied.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace quellbrook
