// Writes Gangsters sprite files as the format lays them out, for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace kestel::test {

struct SpriteFrame {
  uint16_t width;
  uint16_t height;
  uint32_t offset;  // from the start of the file
};

// The frame table for `frames`, then `pixels` right behind it (at 4 + 16 * N).
inline std::vector<uint8_t> sprite_file(const std::vector<SpriteFrame>& frames,
                                        const std::vector<uint8_t>& pixels) {
  size_t table_end = 4 + 16 * frames.size();
  std::vector<uint8_t> f(table_end + pixels.size(), 0);
  put_u32le(&f[0], uint32_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    uint8_t* r = &f[4 + 16 * i];
    put_u16le(r, frames[i].width);
    put_u16le(r + 2, frames[i].height);
    for (int j = 4; j < 12; ++j) r[j] = 0xEE;  // unread bytes, not zero
    put_u32le(r + 12, frames[i].offset);
  }
  for (size_t i = 0; i < pixels.size(); ++i) f[table_end + i] = pixels[i];
  return f;
}

// Frames laid out one after the other behind the table, each filled with w * h indices
// counting up from `first`.
inline std::vector<uint8_t> sprite_sequence(const std::vector<std::pair<uint16_t, uint16_t>>& sizes,
                                            uint8_t first = 0) {
  std::vector<SpriteFrame> frames;
  std::vector<uint8_t> pixels;
  uint32_t offset = uint32_t(4 + 16 * sizes.size());
  uint8_t v = first;
  for (auto [w, h] : sizes) {
    frames.push_back({w, h, offset});
    for (size_t i = 0; i < size_t(w) * h; ++i) pixels.push_back(v++);
    offset += uint32_t(w) * h;
  }
  return sprite_file(frames, pixels);
}

}  // namespace kestel::test
