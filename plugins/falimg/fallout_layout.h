// The Fallout picture layouts, shared by the reader and the sample writer. RIX is little-endian,
// FRM big-endian; both hold 8-bit palette indices, row by row from the top.
#pragma once

#include <cstddef>

namespace kestel::fallout {

// RIX: signature, size, palette of six-bit components, pixels.
inline constexpr char kRixSignature[4] = {'R', 'I', 'X', '3'};
inline constexpr size_t kRixWidthOffset = 4;   // 16-bit
inline constexpr size_t kRixHeightOffset = 6;  // 16-bit
inline constexpr size_t kRixPaletteOffset = 10;
inline constexpr size_t kPaletteBytes = 768;
inline constexpr size_t kRixHeaderSize = kRixPaletteOffset + kPaletteBytes;  // pixels follow

// FRM: a header opened by the 32-bit version (3 or 4), then the frames one after another, each
// a header and its width x height pixels.
inline constexpr size_t kFrmVersionOffset = 0;
inline constexpr size_t kFrmHeaderSize = 62;
inline constexpr size_t kFrameWidth = 0;    // 16-bit
inline constexpr size_t kFrameHeight = 2;   // 16-bit
inline constexpr size_t kFrameLength = 4;   // 32-bit: bytes of pixels behind the frame header
inline constexpr size_t kFrameHeaderSize = 12;

static_assert(kRixHeaderSize == 778);
static_assert(kFrameLength + 4 <= kFrameHeaderSize);

}  // namespace kestel::fallout
