#include "sprite.h"
#include "plugins/common/image.h"

#include <algorithm>

#include "plugins/common/claims.h"
#include "plugins/common/rows.h"

namespace kestel::sprite {

namespace {

// Frame count of a recognised file, or -1. The table size is computed in 64 bits: a count
// such as 0x10000000 would otherwise wrap 4 + 16 * N back onto a small offset.
int64_t frame_count(const ByteView& v) {
  // The first record's offset field sits at 16 even when N is 0.
  if (!v.has(0, kTableOffset + kRecordSize)) return -1;
  uint64_t n = v.u32le(kCountOffset);
  uint64_t table_end = kTableOffset + kRecordSize * n;
  if (v.u32le(kTableOffset + kRecordPixels) != table_end || table_end > v.size()) return -1;
  return int64_t(n);
}

}  // namespace

bool Reader::is_picture(const uint8_t* data, int32_t size) const {
  return frame_count(image_of(data, size)) >= 0;
}

bool Reader::open_picture(const uint8_t* data, int32_t size, PictureInfo& info) {
  // Measured again rather than kept from is_picture: the table is only safe to walk in the
  // data it was measured in.
  ByteView v = image_of(data, size);
  int64_t n = frame_count(v);
  if (n < 0) return false;
  image_ = v;
  frames_ = uint32_t(n);
  page_open_ = false;
  info.FormatEntry = 0;
  info.PageCount = int32_t(n);  // at most (2^31 - 5) / 16 frames fit the image
  info.Bits = 8;
  info.HasKey = 0;
  return true;
}

int32_t Reader::open_page(int32_t page, PageInfo& info) {
  if (page < 0 || uint32_t(page) >= frames_) return -1;
  size_t record = kTableOffset + kRecordSize * size_t(page);
  const size_t start = image_.u32le(record + kRecordPixels);
  if (!claim_backed(plain_page_bytes(image_.u16le(record + kRecordWidth), image_.u16le(record + kRecordHeight), 1),
                    image_.remaining(start)))
    return -1;
  info.Width = image_.u16le(record + kRecordWidth);
  info.Height = image_.u16le(record + kRecordHeight);
  next_ = std::min<size_t>(start, image_.size());
  page_open_ = true;
  return 0;
}

bool Reader::get_line(uint8_t* line, int32_t width) {
  return page_open_ && copy_index_row(image_, next_, line, width);
}

void grey_palette(PaletteEntry* palette) {
  for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
    palette[i].Red = palette[i].Green = palette[i].Blue = uint8_t(i);
  }
}

bool format_info(int32_t entry, FormatInfo& info) {
  if (entry != 0) return false;
  copy_text(info.GameName, sizeof info.GameName, "Gangsters");
  copy_text(info.FormatName, sizeof info.FormatName, "Gangsters sprite");
  copy_text(info.Mask, sizeof info.Mask, "*.spr");
  return true;
}

}  // namespace kestel::sprite
