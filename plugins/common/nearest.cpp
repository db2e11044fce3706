#include "plugins/common/nearest.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestel {

void NearestColour::reset(const uint8_t* palette, int first) {
  first = first == 0 ? 0 : 1;
  entries_ = 256 - first;
  // Sort along the component with the widest spread: it prunes the search best.
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int i = first; i <= 255; ++i) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min<int>(lo[c], palette[3 * i + c]);
      hi[c] = std::max<int>(hi[c], palette[3 * i + c]);
    }
  }
  int axis = 0;
  for (int c = 1; c < 3; ++c)
    if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
  int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
  // Component c of 0xRRGGBB (c = 0 red, 1 green, 2 blue) sits at shift 16 - 8c.
  axis_shift_ = 16 - 8 * axis;
  other1_shift_ = 16 - 8 * o1;
  other2_shift_ = 16 - 8 * o2;

  // Counting sort on the component: stable, so equal components keep index order.
  int bucket[257] = {};
  for (int i = first; i <= 255; ++i) ++bucket[palette[3 * i + axis] + 1];
  for (int v = 0; v < 256; ++v) bucket[v + 1] += bucket[v];
  for (int i = first; i <= 255; ++i) {
    const uint8_t* e = palette + 3 * i;
    const int at = bucket[e[axis]]++;
    axis_[at] = e[axis];
    other1_[at] = e[o1];
    other2_[at] = e[o2];
    index_[at] = uint8_t(i);
  }
  int place = 0;
  for (int v = 0; v < 256; ++v) {
    while (place < entries_ && axis_[place] < v) ++place;
    start_[v] = uint16_t(place);  // entries_ means "past the last entry"
  }

  if (++generation_ > 255) {
    memset(keys_, 0, sizeof keys_);
    generation_ = 1;
  }
  remembered_ = 0;
  last_rgb_ = 0xFFFFFFFF;
}

uint8_t NearestColour::search(uint32_t rgb) const {
  const int v = int(rgb >> axis_shift_ & 0xFF);
  const int p1 = int(rgb >> other1_shift_ & 0xFF);
  const int p2 = int(rgb >> other2_shift_ & 0xFF);
  int best = INT_MAX;
  int best_index = 0;
  auto consider = [&](int i, int d0) {
    int d1 = other1_[i] - p1, d2 = other2_[i] - p2;
    int d = d0 * d0 + d1 * d1 + d2 * d2;
    if (d < best || (d == best && index_[i] > best_index)) {
      best = d;
      best_index = index_[i];
    }
  };
  // Walk outwards in both directions; an entry whose sorted component alone is farther than the
  // best sum cannot match or tie, and neither can any entry beyond it.
  int up = start_[v], down = up - 1;
  while (up < entries_ || down >= 0) {
    if (up < entries_) {
      int d = axis_[up] - v;
      if (d * d > best) {
        up = entries_;
      } else {
        consider(up, d);
        ++up;
      }
    }
    if (down >= 0) {
      int d = v - axis_[down];
      if (d * d > best) {
        down = -1;
      } else {
        consider(down, d);
        --down;
      }
    }
  }
  return uint8_t(best_index);
}

uint8_t NearestColour::find(uint32_t rgb) {
  if (rgb == last_rgb_) return last_index_;
  const uint32_t key = rgb | generation_ << 24;
  uint32_t slot = (rgb * 0x9E3779B1u) >> 16;
  for (;;) {
    uint32_t k = keys_[slot];
    if (k >> 24 != generation_) break;  // empty in this generation
    if (k == key) {
      last_rgb_ = rgb;
      return last_index_ = values_[slot];
    }
    slot = (slot + 1) & (kSlots - 1);
  }
  uint8_t index = search(rgb);
  if (remembered_ < kMaxRemembered) {
    keys_[slot] = key;
    values_[slot] = index;
    ++remembered_;
  }
  last_rgb_ = rgb;
  return last_index_ = index;
}

}  // namespace kestel
