// Small writers of STI files, laid out byte by byte, for the tests, the benchmark and the
// fuzzer's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace jagtest {

using Bytes = std::vector<uint8_t>;

inline Bytes sti_header(uint8_t flags, int16_t height, int16_t width, int16_t pages) {
  Bytes h(64, 0);
  memcpy(h.data(), "STCI", 4);
  h[16] = flags;
  kestel::put_u16le(&h[20], uint16_t(height));
  kestel::put_u16le(&h[22], uint16_t(width));
  h[25] = 1;
  kestel::put_u16le(&h[28], uint16_t(pages));
  return h;
}

// A 16-bit picture: header and width x height words.
inline Bytes sti16(int16_t width, int16_t height, const std::vector<uint16_t>& words) {
  Bytes f = sti_header(4, height, width, 8);
  for (uint16_t w : words) f.push_back(uint8_t(w)), f.push_back(uint8_t(w >> 8));
  return f;
}

struct Page {
  int16_t width = 0, height = 0, disp_x = 0, disp_y = 0;
  Bytes data;  // encoded rows
};

// An 8-bit picture: header, palette (768 bytes, zero-filled when shorter), page table, data.
inline Bytes sti8(const Bytes& palette, const std::vector<Page>& pages, uint8_t flags = 40) {
  Bytes f = sti_header(flags, 0, 0, int16_t(pages.size()));
  Bytes pal = palette;
  pal.resize(768, 0);
  f.insert(f.end(), pal.begin(), pal.end());
  uint32_t offset = 0, total = 0;
  for (const Page& p : pages) {
    uint8_t r[16] = {};
    kestel::put_u32le(r, offset);
    kestel::put_u32le(r + 4, uint32_t(p.data.size()));
    kestel::put_u16le(r + 8, uint16_t(p.disp_x));
    kestel::put_u16le(r + 10, uint16_t(p.disp_y));
    kestel::put_u16le(r + 12, uint16_t(p.height));
    kestel::put_u16le(r + 14, uint16_t(p.width));
    f.insert(f.end(), r, r + 16);
    offset += uint32_t(p.data.size());
    total += uint32_t(p.data.size());
  }
  kestel::put_u32le(&f[8], total);
  for (const Page& p : pages) f.insert(f.end(), p.data.begin(), p.data.end());
  return f;
}

// A palette whose entry i is (i, 255 - i, i / 2) apart from entry 0, the key (1, 2, 3).
inline Bytes ramp_palette() {
  Bytes pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[3 * i] = uint8_t(i);
    pal[3 * i + 1] = uint8_t(255 - i);
    pal[3 * i + 2] = uint8_t(i / 2);
  }
  pal[0] = 1, pal[1] = 2, pal[2] = 3;
  return pal;
}

}  // namespace jagtest
