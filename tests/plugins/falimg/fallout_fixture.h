// Writes Fallout RIX and FRM files as the formats lay them out, for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bytes.h"

namespace kestel::test {

// palette: 768 bytes of 6-bit components.
inline std::vector<uint8_t> rix_file(uint16_t width, uint16_t height,
                                     const std::vector<uint8_t>& palette,
                                     const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> f(778 + pixels.size(), 0);
  f[0] = 'R', f[1] = 'I', f[2] = 'X', f[3] = '3';
  put_u16le(&f[4], width);
  put_u16le(&f[6], height);
  f[8] = 0xAF, f[9] = 0x00;
  for (size_t i = 0; i < palette.size() && i < 768; ++i) f[10 + i] = palette[i];
  for (size_t i = 0; i < pixels.size(); ++i) f[778 + i] = pixels[i];
  return f;
}

struct FrmFrame {
  uint16_t width;
  uint16_t height;
  std::vector<uint8_t> pixels;
  std::optional<uint32_t> length = std::nullopt;  // the length field; pixels.size() when absent
};

inline std::vector<uint8_t> frm_file(const std::vector<FrmFrame>& frames, uint32_t version = 4) {
  size_t size = 62;
  for (const FrmFrame& fr : frames) size += 12 + fr.pixels.size();
  std::vector<uint8_t> f(size, 0);
  put_u32be(&f[0], version);
  for (size_t i = 4; i < 62; ++i) f[i] = uint8_t(i);  // unread header fields, not zero
  size_t at = 62;
  for (const FrmFrame& fr : frames) {
    put_u16be(&f[at], fr.width);
    put_u16be(&f[at + 2], fr.height);
    put_u32be(&f[at + 4], fr.length.value_or(uint32_t(fr.pixels.size())));
    put_u32be(&f[at + 8], 0xFFFE0003);  // displacements, not read
    for (size_t i = 0; i < fr.pixels.size(); ++i) f[at + 12 + i] = fr.pixels[i];
    at += 12 + fr.pixels.size();
  }
  return f;
}

}  // namespace kestel::test
