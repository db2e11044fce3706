// Writes R16 files as the format lays them out, for tests and fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace kestel::test {

// key: the three header words at 13, 15 and 17 (only their low five bits count).
// The length field says pixels.size() * 2 + extra, so that a fixture can lie about it.
inline std::vector<uint8_t> r16_file(uint16_t width, uint16_t height,
                                     std::array<uint16_t, 3> key,
                                     const std::vector<uint16_t>& pixels, int32_t extra = 0) {
  std::vector<uint8_t> f(29 + pixels.size() * 2, 0);
  put_u16le(&f[0], width);
  put_u16le(&f[2], height);
  for (size_t i = 4; i < 13; ++i) f[i] = uint8_t(0xC0 + i);  // unread bytes, not zero
  put_u16le(&f[13], key[0]);
  put_u16le(&f[15], key[1]);
  put_u16le(&f[17], key[2]);
  put_u32le(&f[25], uint32_t(pixels.size() * 2 + extra));
  for (size_t i = 0; i < pixels.size(); ++i) put_u16le(&f[29 + 2 * i], pixels[i]);
  return f;
}

}  // namespace kestel::test
