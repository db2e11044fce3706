#include "r16.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestel::r16 {

namespace {

ByteView image_of(const uint8_t* data, int32_t size) {
  return size > 0 ? ByteView(data, size_t(size)) : ByteView();
}

// Bits 0..4 of a header word: the other bits carry nothing.
unsigned component(const ByteView& v, size_t offset) { return v.u16le(offset) & 0x1F; }

uint32_t word15(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8) & 0x7FFF; }

// Converts n whole pixel words. A key pixel is left alone; other pixels become bytes
// (bits 0-4, 5-9, 10-14) << 3. The opaque path writes 4 bytes per pixel where it can (the
// fourth byte is overwritten by the next pixel), which keeps the loop free of byte-sized stores;
// the row's last pixel and one before a key pixel write only their own three bytes.
void convert(const uint8_t* src, size_t n, uint8_t* out, uint16_t key) {
  uint32_t w = n ? word15(src) : 0;
  for (size_t i = 0; i < n; ++i, out += 3) {
    uint32_t next = i + 1 < n ? word15(src + 2 * (i + 1)) : key;
    if (w != key) {
      uint32_t bgr = (w & 0x1F) << 3 | (w & 0x3E0) << 6 | (w & 0x7C00) << 9;
      if (std::endian::native == std::endian::little && next != key) {
        std::memcpy(out, &bgr, 4);
      } else {
        out[0] = uint8_t(bgr);
        out[1] = uint8_t(bgr >> 8);
        out[2] = uint8_t(bgr >> 16);
      }
    }
    w = next;
  }
}

}  // namespace

bool Reader::is_picture(const uint8_t* data, int32_t size) const {
  ByteView v = image_of(data, size);
  return v.has(0, kHeaderSize) && v.u32le(25) == v.size() - kHeaderSize;
}

bool Reader::open_picture(const uint8_t* data, int32_t size, PictureInfo& info) {
  ByteView v = image_of(data, size);
  if (!v.has(0, kHeaderSize)) return false;
  unsigned c1 = component(v, 13), c2 = component(v, 15), c3 = component(v, 17);
  image_ = v;
  key_ = uint16_t(c1 + 32 * c2 + 1024 * c3);
  next_ = kHeaderSize;
  page_open_ = false;
  info.FormatEntry = 0;
  info.PageCount = 1;
  info.Bits = 24;
  info.HasKey = 1;
  // The first header component lands in bits 0-4, which decode as blue, yet it is reported as
  // red: stored files and their viewers have always shown the background this way round.
  info.KeyRed = int32_t(c1 * 8);
  info.KeyGreen = int32_t(c2 * 8);
  info.KeyBlue = int32_t(c3 * 8);
  return true;
}

int32_t Reader::open_page(int32_t, PageInfo& info) {
  if (image_.empty()) return -1;
  info.Width = image_.u16le(0);
  info.Height = image_.u16le(2);
  next_ = kHeaderSize;
  page_open_ = true;
  return 0;
}

bool Reader::get_line(uint8_t* line, int32_t width) {
  if (!page_open_ || width < 0 || (!line && width > 0)) return false;
  size_t wanted = size_t(width);
  size_t available = image_.remaining(next_) / 2;
  size_t n = std::min(wanted, available);
  convert(image_.data() + next_, n, line, key_);
  next_ = std::min(next_ + 2 * wanted, image_.size());
  return true;
}

bool format_info(int32_t entry, FormatInfo& info) {
  if (entry != 0) return false;
  copy_text(info.GameName, sizeof info.GameName, "Shadow Watch");
  copy_text(info.FormatName, sizeof info.FormatName, "Shadow Watch");
  copy_text(info.Mask, sizeof info.Mask, "*.r16");
  return true;
}

}  // namespace kestel::r16
