// Drives the sprite reader as the viewer does: IsPicture, OpenPicture, then for each page
// OpenPage, GetPalette and GetLine per row into guarded buffers. The input is the file.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../support/guarded.h"
#include "sprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  // An allocation of exactly the file's size, so that a read past the image is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  static kestel::sprite::Reader reader;
  int32_t n = int32_t(size);
  if (!reader.is_picture(image.get(), n)) return 0;
  PictureInfo info{};
  if (!reader.open_picture(image.get(), n, info)) return 0;
  if (info.Bits != 8 || info.PageCount < 0) std::abort();
  size_t budget = kestel::fuzz::line_budget(size);
  for (int32_t page = 0; page <= info.PageCount; ++page) {  // one past the last must fail
    PageInfo pi{};
    int32_t opened = reader.open_page(page, pi);
    if (page == info.PageCount) {
      if (opened != -1) std::abort();
      break;
    }
    if (opened != 0 || pi.Width < 0 || pi.Height < 0) std::abort();
    kestel::fuzz::Guarded palette(sizeof(PaletteEntry) * KESTEL_PALETTE_ENTRIES);
    kestel::sprite::grey_palette(reinterpret_cast<PaletteEntry*>(palette.data()));
    palette.check();
    kestel::fuzz::Guarded line(size_t(pi.Width));
    for (int32_t y = 0; y < pi.Height && budget >= line.cost(); ++y, budget -= line.cost()) {
      if (!reader.get_line(line.data(), pi.Width)) std::abort();
      line.check();
    }
    if (budget < line.cost()) break;
  }
  return 0;
}
