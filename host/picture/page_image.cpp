/*
 * Converts a rendered page into an Image, 8-bit pages as indices plus a colour table, 24-bit ones
 * as red, green, blue. Transparency applies when the page has a key and opaque is false: through
 * one table entry at 8 bits, through an alpha byte per pixel at 24.
 */
#include "host/picture/page_image.h"

#include <cstring>

namespace kestel {

std::vector<Colour> page_palette(const PageBitmap& bitmap, bool opaque) {
  const bool alpha = bitmap.hasKey && !opaque;
  std::vector<Colour> palette(KESTEL_PALETTE_ENTRIES);
  for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
    const PaletteEntry& p = bitmap.palette[size_t(i)];
    // Chosen by index, not colour: a second entry of the same colour stays visible.
    palette[size_t(i)] = {p.Red, p.Green, p.Blue, uint8_t(alpha && i == bitmap.backgroundIndex ? 0 : 255)};
  }
  return palette;
}

Image page_image(const PageBitmap& bitmap, bool opaque, const std::vector<uint8_t>* skipped) {
  Image image;
  page_image(bitmap, opaque, skipped, image);
  return image;
}

void page_image(const PageBitmap& bitmap, bool opaque, const std::vector<uint8_t>* skipped, Image& image) {
  // Reset first, so an empty page or an unknown layout leaves 0x0, not the previous page.
  image.width = image.height = 0;
  image.pixels.clear();
  if (bitmap.empty()) return;
  const bool alpha = bitmap.hasKey && !opaque;
  if (bitmap.bits == 8) {
    if (!image.allocate(bitmap.width, bitmap.height, ImageLayout::Indexed)) return;
    image.palette = page_palette(bitmap, opaque);
    // Row by row without the bitmap's padding: width 5 has stride 8, yet 5 bytes are copied.
    for (int32_t y = 0; y < bitmap.height; ++y)
      std::memcpy(image.row(y), bitmap.row(y), size_t(bitmap.width));
    return;
  }
  if (bitmap.bits != 24) return;
  if (!image.allocate(bitmap.width, bitmap.height, alpha ? ImageLayout::Rgba : ImageLayout::Rgb)) return;
  // The bitmap holds blue, green, red; the key fill is 0x00BBGGRR.
  const uint32_t bg = bitmap.background;
  // Marks of another size, such as an emptied vector, are ignored; colour alone then decides.
  const bool marked = skipped && skipped->size() == size_t(bitmap.width) * size_t(bitmap.height);
  for (int32_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* src = bitmap.row(y);
    const uint8_t* mark = marked ? skipped->data() + size_t(y) * size_t(bitmap.width) : nullptr;
    uint8_t* dst = image.row(y);
    for (int32_t x = 0; x < bitmap.width; ++x, src += 3) {
      *dst++ = src[2];
      *dst++ = src[1];
      *dst++ = src[0];
      if (alpha) {
        // Bytes 10 20 30 (hex) compare as 0x102030.
        const bool fill = (uint32_t(src[2]) | uint32_t(src[1]) << 8 | uint32_t(src[0]) << 16) == bg;
        *dst++ = fill && (!mark || mark[x]) ? 0 : 255;
      }
    }
  }
}

}  // namespace kestel
