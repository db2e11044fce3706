// Reader for Gangsters sprite files: a frame table followed by uncompressed 8-bit frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"
#include "sprite_layout.h"

namespace kestel::sprite {

class Reader {
 public:
  // True when the first frame's pixels begin right behind the frame table and the table, plus
  // the first record's offset field, lies inside the data.
  bool is_picture(const uint8_t* data, int32_t size) const;
  bool open_picture(const uint8_t* data, int32_t size, PictureInfo& info);
  // -1 for pages outside 0..N-1.
  int32_t open_page(int32_t page, PageInfo& info);
  // Copies the next width indices; bytes past the end of the image keep what the caller put.
  bool get_line(uint8_t* line, int32_t width);

 private:
  ByteView image_;
  uint32_t frames_ = 0;
  size_t next_ = 0;
  bool page_open_ = false;
};

// Grey ramp: index i is red = green = blue = i.
void grey_palette(PaletteEntry* palette);
bool format_info(int32_t entry, FormatInfo& info);

}  // namespace kestel::sprite
