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
// a header and its width x height pixels. The frames are up to six directions' blocks of the
// same number of frames, in direction order; a direction whose data offset equals the one
// before it has no block of its own and shows the one before it.
inline constexpr size_t kFrmVersionOffset = 0;
inline constexpr size_t kFrmFpsOffset = 4;               // 16-bit; 0 plays at 10
inline constexpr size_t kFrmActionFrameOffset = 6;       // 16-bit
inline constexpr size_t kFrmFramesPerDirection = 8;      // 16-bit
inline constexpr size_t kFrmShiftX = 10;                 // 6 x signed 16-bit, one a direction
inline constexpr size_t kFrmShiftY = 22;                 // 6 x signed 16-bit
inline constexpr size_t kFrmDataOffsets = 34;            // 6 x 32-bit, from the first frame
inline constexpr size_t kFrmDataSize = 58;               // 32-bit: bytes of all frames
inline constexpr size_t kFrmHeaderSize = 62;
inline constexpr int kFrmDirections = 6;
inline constexpr int kFrmDefaultFps = 10;
inline constexpr size_t kFrameWidth = 0;    // 16-bit
inline constexpr size_t kFrameHeight = 2;   // 16-bit
inline constexpr size_t kFrameLength = 4;   // 32-bit: bytes of pixels behind the frame header
inline constexpr size_t kFrameOffsetX = 8;  // signed 16-bit: the step from the frame before
inline constexpr size_t kFrameOffsetY = 10; // signed 16-bit
inline constexpr size_t kFrameHeaderSize = 12;

static_assert(kRixHeaderSize == 778);
static_assert(kFrameLength + 4 <= kFrameHeaderSize);
static_assert(kFrmShiftY == kFrmShiftX + 2 * kFrmDirections);
static_assert(kFrmDataOffsets == kFrmShiftY + 2 * kFrmDirections);
static_assert(kFrmDataSize == kFrmDataOffsets + 4 * kFrmDirections);
static_assert(kFrmHeaderSize == kFrmDataSize + 4);
static_assert(kFrameOffsetY + 2 == kFrameHeaderSize);

}  // namespace kestel::fallout
