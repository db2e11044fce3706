// The R16 file layout (little-endian), shared by the reader and the sample writer: a 29-byte
// header, then width x height 15-bit pixel words, row by row from the top.
#pragma once

#include <cstddef>

namespace kestel::r16 {

inline constexpr size_t kWidthOffset = 0;        // 16-bit
inline constexpr size_t kHeightOffset = 2;       // 16-bit
// The key colour: three 16-bit words, of which bits 0-4 count, in pixel-word order (the first
// lands in bits 0-4 of a pixel, the third in bits 10-14).
inline constexpr size_t kKeyOffset = 13;
inline constexpr size_t kKeyWords = 3;
inline constexpr size_t kDataLengthOffset = 25;  // 32-bit: bytes of pixel data behind the header
inline constexpr size_t kHeaderSize = 29;

static_assert(kKeyOffset + 2 * kKeyWords <= kDataLengthOffset);
static_assert(kDataLengthOffset + 4 == kHeaderSize);

}  // namespace kestel::r16
