// The byte layouts of the Doom engine's picture lumps (little-endian), shared by the reader,
// the writer and the test fixtures.
//
// Column-based pictures (patches, sprites, graphics): width, height, left and top offset as
// 16-bit fields, then one 32-bit offset per column to its posts. A post is a top row, a length,
// a padding byte, length palette indices and another padding byte; a top of 255 ends the
// column. In tall pictures a top not above the previous post's is counted from that post's
// top, so posts reach past row 254.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestel::doom {

inline constexpr size_t kWidthOffset = 0;   // 16-bit
inline constexpr size_t kHeightOffset = 2;  // 16-bit
inline constexpr size_t kLeftOffset = 4;    // signed 16-bit
inline constexpr size_t kTopOffset = 6;     // signed 16-bit
inline constexpr size_t kColumnTable = 8;   // 32-bit offsets, one per column
inline constexpr size_t kColumnOffsetSize = 4;
inline constexpr uint8_t kColumnEnd = 255;
inline constexpr size_t kPostHeader = 3;    // top, length, padding
inline constexpr size_t kPostTrailer = 1;   // padding
inline constexpr size_t kMaxPostLength = 255;

// Flats: rows of palette indices with no header, square by their size.
inline constexpr size_t kFlatSides[] = {64, 128, 256};

// Full-screen pictures stored plainly.
inline constexpr int32_t kScreenWidth = 320;
inline constexpr int32_t kScreenHeight = 200;
inline constexpr size_t kScreenBytes = size_t(kScreenWidth) * kScreenHeight;

// PLAYPAL: palettes of 256 red, green, blue; COLORMAP: light maps of 256 palette indices.
inline constexpr size_t kPaletteBytes = 768;
inline constexpr size_t kLightMapBytes = 256;
inline constexpr size_t kMaxTablePages = 64;  // the games have 14 palettes and 34 light maps
inline constexpr int32_t kTableSide = 16;      // a palette or light map shown as 16 x 16

}  // namespace kestel::doom
