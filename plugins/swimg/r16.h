// Reader for R16 pictures: one page of 15-bit pixels with a key colour named in the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"
#include "r16_layout.h"

namespace kestel::r16 {

class Reader {
 public:
  // Recognises the data by the pixel-data length in the header, which must be what follows it.
  bool is_picture(const uint8_t* data, int32_t size) const;
  bool open_picture(const uint8_t* data, int32_t size, PictureInfo& info);
  // Any page number gives the one page.
  int32_t open_page(int32_t page, PageInfo& info);
  // Writes width pixels as blue, green, red; key pixels and pixels past the end of the image
  // keep the bytes the caller put there.
  bool get_line(uint8_t* line, int32_t width);

 private:
  ByteView image_;
  uint16_t key_ = 0;
  size_t next_ = 0;
  bool page_open_ = false;
};

// Converts n whole pixel words at src to blue, green, red at out: each component's five bits
// shifted left by 3. Pixels whose bits 0-14 equal key are left as they are.
void convert_pixels(const uint8_t* src, size_t n, uint8_t* out, uint16_t key);
// The same without vector instructions; convert_pixels uses it where they are missing.
void convert_pixels_portable(const uint8_t* src, size_t n, uint8_t* out, uint16_t key);

// GetFormatInfo: entry 0 only.
bool format_info(int32_t entry, FormatInfo& info);

}  // namespace kestel::r16
