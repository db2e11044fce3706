// The Gangsters sprite layout (little-endian), shared by the reader and the sample writer: a
// 32-bit frame count, a table of 16-byte frame records, then the frames' 8-bit pixels.
#pragma once

#include <cstddef>

namespace kestel::sprite {

inline constexpr size_t kCountOffset = 0;  // 32-bit
inline constexpr size_t kTableOffset = 4;
inline constexpr size_t kRecordSize = 16;
// Within a record.
inline constexpr size_t kRecordWidth = 0;    // 16-bit
inline constexpr size_t kRecordHeight = 2;   // 16-bit
inline constexpr size_t kRecordPixels = 12;  // 32-bit: offset of the frame's pixels in the file

static_assert(kRecordPixels + 4 == kRecordSize);

}  // namespace kestel::sprite
