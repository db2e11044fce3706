// The STI file layout (little-endian), shared by the reader, the writer and the sample writer.
//
// A 64-byte header; a 16-bit picture follows it with width x height pixel words, an 8-bit
// picture with a 768-byte palette, a table of 16-byte page records and the data area holding
// the run-length encoded pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestel::jagimg {

inline constexpr char kSignature[4] = {'S', 'T', 'C', 'I'};
inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kOriginalSizeOffset = 4;  // 32-bit: picture data before compression
inline constexpr size_t kStoredSizeOffset = 8;    // 32-bit: picture data as stored
inline constexpr size_t kFlagsOffset = 16;        // the lowest byte of a 32-bit field counts
inline constexpr size_t kHeightOffset = 20;       // 16-bit, of a 16-bit picture
inline constexpr size_t kWidthOffset = 22;        // 16-bit, of a 16-bit picture
inline constexpr size_t kColourCountOffset = 24;  // 32-bit: palette colours of an 8-bit picture
inline constexpr size_t kPageCountOffset = 28;    // 16-bit, of an 8-bit picture
// Colour depths a new picture's header carries: one byte each for red, green and blue, and the
// bits per pixel.
inline constexpr size_t kComponentDepthOffset = 30;
inline constexpr size_t kPixelDepthOffset = 44;
// A 16-bit picture's header describes its words instead: four 32-bit colour masks (red, green,
// blue, alpha) at 24 and their bit depths, one byte each, at 40; the game builds its surface
// from them.
inline constexpr size_t kColourMasksOffset = 24;
inline constexpr size_t kMaskDepthsOffset = 40;
// 32-bit: the size of the application data behind the stored picture data. Animation and tile
// pictures of the game keep a record of kAppRecordSize bytes per page there.
inline constexpr size_t kAppDataSizeOffset = 48;
inline constexpr size_t kAppRecordSize = 16;
// Within an application record: what the game reads of it.
inline constexpr size_t kAppWallOrientation = 0;  // 8-bit
inline constexpr size_t kAppTileCount = 1;        // 8-bit
inline constexpr size_t kAppTileIndex = 2;        // 16-bit
inline constexpr size_t kAppCurrentFrame = 7;     // 8-bit
inline constexpr size_t kAppFrameCount = 8;       // 8-bit, on the first page of each direction
inline constexpr size_t kAppFlags = 9;            // 8-bit: full, animated, dynamic, interactive tile...
inline constexpr size_t kPaletteOffset = 64;
inline constexpr size_t kPaletteSize = 768;
inline constexpr size_t kTableOffset = kPaletteOffset + kPaletteSize;  // 832
inline constexpr size_t kRecordSize = 16;
// Within a page record.
inline constexpr size_t kRecordDataOffset = 0;  // 32-bit: where the page's data begins in the data area
inline constexpr size_t kRecordDataLength = 4;  // 32-bit
inline constexpr size_t kRecordDispX = 8;       // 16-bit
inline constexpr size_t kRecordDispY = 10;      // 16-bit
inline constexpr size_t kRecordHeight = 12;     // 16-bit
inline constexpr size_t kRecordWidth = 14;      // 16-bit

inline constexpr uint8_t kFlags16Bit = 4;
inline constexpr uint8_t kFlags8Bit = 40;
inline constexpr uint8_t kFlags8BitAlt = 41;

static_assert(kPixelDepthOffset < kHeaderSize && kComponentDepthOffset + 3 <= kPixelDepthOffset);
static_assert(kPaletteOffset == kHeaderSize);
static_assert(kMaskDepthsOffset + 4 <= kPixelDepthOffset && kAppDataSizeOffset + 4 <= kHeaderSize);
static_assert(kRecordWidth + 2 == kRecordSize);

}  // namespace kestel::jagimg
