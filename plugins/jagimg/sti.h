// STI pictures: the file layout, the module state of the jagimg plug-in and the operations behind
// its exports. The exports in exports.cpp only forward to these functions on one module-wide
// Plugin, so tests, benchmarks and the fuzzer drive the same code through the same entry points.
// The layout is in sti_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/common/nearest.h"
#include "sti_layout.h"
#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace kestel::jagimg {

// One encoded row goes through a buffer of this size. The worst row alternates single key and
// single other pixels (3 bytes per 2 pixels) and ends in a 0, so 2730 pixels always fit.
inline constexpr size_t kRowBufferSize = 4096;
inline constexpr int32_t kMaxEncodedWidth = 2730;

// Which row reader OpenPage set up: the 16-bit picture's words or an 8-bit page's runs.
enum class RowReader : uint8_t { None, Words, Runs };

// The module state: one picture at a time, replaced by each OpenPicture. The image address and
// length follow every InsertBytes and RemoveBytes of the writer, so no call ever reads through a
// stale pointer, but the row readers are dropped by every edit until the next OpenPicture.
struct Plugin {
  const HostServices* services = nullptr;
  uint8_t* image = nullptr;
  int32_t length = 0;
  bool sixteen_bit = false;
  RowReader reader = RowReader::None;
  size_t position = 0;  // next byte of the active row reader
  int32_t key_red = 0, key_green = 0, key_blue = 0;
  uint8_t row[kRowBufferSize] = {};
  NearestColour nearest;
  char refusal[160] = {};  // why the last edit was refused, "" when it was not or none is known
};

inline ByteView image_view(const Plugin& p) {
  return ByteView(p.image, p.image ? size_t(p.length) : 0);
}

// The page count of an 8-bit picture whose header, palette and page table lie in the image;
// false for any other.
inline bool page_table(ByteView img, int32_t& count) {
  if (!img.has(0, kTableOffset)) return false;
  count = img.i16le(kPageCountOffset);
  return count >= 0 && img.has(kTableOffset, kRecordSize * size_t(count));
}

// Reading side.
int32_t IsPicture(const uint8_t* data, int32_t size);
int32_t OpenPicture(Plugin& p, uint8_t* data, int32_t size, PictureInfo* info);
int32_t OpenPage(Plugin& p, int32_t page, PageInfo* info);
int32_t GetLine(Plugin& p, void* line, int32_t width);
int32_t GetPalette(const Plugin& p, PaletteEntry* palette);
int32_t GetFormatInfo(int32_t entry, FormatInfo* info);

// Writing side.
int32_t CreatePicture(Plugin& p, int32_t entry, uint8_t* position);
int32_t CreatePage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info);
int32_t DeletePage(Plugin& p, int32_t page);
// The optional writer exports (plugin_api/kestel_plugin.h).
int32_t SetPalette(Plugin& p, const PaletteEntry* palette);
int32_t CreateIndexedPage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info);
int32_t SetPageDisp(Plugin& p, int32_t page, int32_t disp_x, int32_t disp_y);
int32_t GetPageData(const Plugin& p, int32_t page, uint8_t* data, int32_t size, char* text, int32_t text_size);
int32_t SetPageData(Plugin& p, int32_t page, const uint8_t* data, int32_t size);
int32_t GetErrorText(const Plugin& p, char* text, int32_t size);

// Encodes one row of width pixels (blue, green, red) into out, which holds kRowBufferSize
// bytes; width must not exceed kMaxEncodedWidth. key is 0xRRGGBB, or kNoKey when no pixel is
// transparent. Returns the length.
inline constexpr uint32_t kNoKey = 0xFFFFFFFF;
size_t EncodeRow(const uint8_t* pixels, int32_t width, uint32_t key, NearestColour& nearest,
                 uint8_t* out);
// The same for a row of palette indices, index 0 being transparent.
size_t EncodeIndexedRow(const uint8_t* indices, int32_t width, uint8_t* out);

}  // namespace kestel::jagimg
