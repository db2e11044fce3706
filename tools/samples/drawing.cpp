/*
 * Paints each pixel by testing its place against the quadrants, the hole and the marks in turn, a
 * later match replacing an earlier one.
 */
#include "tools/samples/drawing.h"

#include <algorithm>

namespace kestel::samples {

std::vector<Ink> draw(int width, int height, int frame) {
  std::vector<Ink> inks(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
  const int cx = width / 2, cy = height / 2, r = std::min(width, height) / 4;
  const int mark_height = std::max(2, height / 8), mark_width = std::max(2, width / 16);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Ink ink = y < cy ? (x < cx ? Ink::Red : Ink::Green) : (x < cx ? Ink::Blue : Ink::White);
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < r * r) ink = Ink::Hole;
      // Marks repeat every two mark widths from x = 2: at width 64 that is 8 pixels, so frame 1
      // has marks at 2-5 and 10-13.
      const int slot = (x - 2) / (2 * mark_width);
      if (y >= 2 && y < 2 + mark_height && x >= 2 && slot <= frame && (x - 2) % (2 * mark_width) < mark_width)
        ink = Ink::Mark;
      inks[size_t(y) * size_t(width) + size_t(x)] = ink;
    }
  }
  return inks;
}

}  // namespace kestel::samples
