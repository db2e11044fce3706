// Byte writers for the picture and archive formats, laid out as the formats store them. They
// make the demo samples and the fixtures of tests; they never read anything.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestel::samples {

using Bytes = std::vector<uint8_t>;

// Palettes of these formats hold six-bit components (0 to 63), red, green, blue per entry.
using Palette64 = std::array<uint8_t, 768>;

struct IndexedFrame {
  uint16_t width = 0, height = 0;
  Bytes pixels;  // width * height palette indices, top row first
};

// Shadow Watch R16: one page of 15-bit words (bits 0-4, 5-9, 10-14), with the key's three
// components in the header in the same order.
Bytes r16(uint16_t width, uint16_t height, const std::vector<uint16_t>& words,
          const std::array<uint8_t, 3>& key);

// Gangsters sprite: a frame table, then each frame's pixels right behind it.
Bytes gangsters_sprite(const std::vector<IndexedFrame>& frames);

// Fallout RIX: "RIX3", size, palette, pixels.
Bytes rix(const IndexedFrame& frame, const Palette64& palette);

// Fallout FRM (version 4, big-endian): a 62-byte header, then the frames one after another.
Bytes frm(const std::vector<IndexedFrame>& frames);
// An FRM palette file: the 768 palette bytes.
Bytes frm_palette(const Palette64& palette);

struct Member {
  std::string name;
  Bytes data;
};

// Doom WAD ("IWAD" or "PWAD"): names of up to 8 characters.
Bytes wad(const std::vector<Member>& members, const char* magic = "PWAD");
// Quake PAK: names of up to 55 characters.
Bytes pak(const std::vector<Member>& members);
// Jagged Alliance 2 SLF: a 532-byte header, the data, then 280-byte entries at the end.
Bytes slf(const std::vector<Member>& members, const std::string& library = "Demo");

}  // namespace kestel::samples
