// A picture of the screen: pixels as 0xRRGGBB, row by row. What the
// verification screen saves and what the tests read back from the display.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::picture {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace kiv::picture
