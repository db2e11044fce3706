// The demo drawing every sample shows, so that a wrong decode is seen at once: red top left,
// green top right, blue bottom left, white bottom right (a row order, channel order or
// palette fault moves or swaps them), a round hole in the middle (transparent where the format
// has a key colour), and one dark mark along the top per frame number (frame 0 has one).
#pragma once

#include <cstdint>
#include <vector>

namespace kestel::samples {

enum class Ink : uint8_t { Hole, Red, Green, Blue, White, Mark };

// width * height inks, top row first.
std::vector<Ink> draw(int width, int height, int frame);

}  // namespace kestel::samples
