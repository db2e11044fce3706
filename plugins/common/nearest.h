// Exact nearest palette colour for the plug-ins' writers, fast on pages of many pixels.
//
// The answer is always that of the plain search: entries 255 down to the first one taken (1
// where entry 0 is a format's key and never a colour, as in STI), smallest sum of squared red,
// green and blue differences, the higher index among equal sums. Two things
// make it cheap: answers are remembered per colour (most pages repeat a few colours), and a
// colour not seen yet searches outwards from its place in the entries sorted along their widest
// component, stopping once that component alone is farther than the best match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestel {

class NearestColour {
 public:
  // Takes entries first to 255 (first 0 or 1) of a 768-byte palette (red, green, blue) and
  // forgets every answer.
  void reset(const uint8_t* palette, int first = 1);
  // The entry for the colour 0xRRGGBB, remembered for the next pixel of the same colour.
  uint8_t find(uint32_t rgb);
  // The same answer, searched afresh.
  uint8_t search(uint32_t rgb) const;

 private:
  static constexpr int kMaxEntries = 256;
  static constexpr uint32_t kSlots = 1u << 16;
  static constexpr uint32_t kMaxRemembered = kSlots / 4 * 3;

  // The entries taken, sorted along the widest component: that component, the two others and the
  // entry's index. start_[v] is the first sorted place whose component is at least v.
  int entries_ = 255;
  uint8_t axis_[kMaxEntries] = {};
  uint8_t other1_[kMaxEntries] = {};
  uint8_t other2_[kMaxEntries] = {};
  uint8_t index_[kMaxEntries] = {};
  uint16_t start_[256] = {};
  int axis_shift_ = 16, other1_shift_ = 8, other2_shift_ = 0;

  // Remembered answers: open addressing on the colour, the upper byte of a key holding the
  // generation it was stored in, so reset() need not clear the table.
  uint32_t keys_[kSlots] = {};
  uint8_t values_[kSlots] = {};
  uint32_t generation_ = 1;  // never 0, the generation of the zeroed keys
  uint32_t remembered_ = 0;
  uint32_t last_rgb_ = 0xFFFFFFFF;
  uint8_t last_index_ = 0;
};

}  // namespace kestel
