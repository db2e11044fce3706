// Drives the R16 reader as the viewer does: IsPicture, OpenPicture, then each page's OpenPage
// and GetLine per row into a guarded line; first it checks the vector pixel path against the
// portable one on the same bytes. The input is the file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../support/guarded.h"
#include "r16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  // An allocation of exactly the file's size, so that a read past the image is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  static kestel::r16::Reader reader;
  int32_t n = int32_t(size);
  // The vector and the portable pixel paths agree on any words and key.
  if (size >= 2) {
    size_t words = (size - 2) / 2;
    uint16_t key = uint16_t((data[0] | data[1] << 8) & 0x7FFF);
    kestel::fuzz::Guarded fast(words * 3), portable(words * 3);
    kestel::r16::convert_pixels(image.get() + 2, words, fast.data(), key);
    kestel::r16::convert_pixels_portable(image.get() + 2, words, portable.data(), key);
    fast.check();
    portable.check();
    if (words && std::memcmp(fast.data(), portable.data(), words * 3) != 0) std::abort();
  }
  if (!reader.is_picture(image.get(), n)) return 0;
  PictureInfo info{};
  if (!reader.open_picture(image.get(), n, info)) return 0;
  if (info.Bits != 24 || info.KeyRed > 255 || info.KeyGreen > 255 || info.KeyBlue > 255) std::abort();
  size_t budget = kestel::fuzz::line_budget(size);
  for (int32_t page = 0; page <= info.PageCount; ++page) {  // one past the last, as a viewer may
    PageInfo pi{};
    if (reader.open_page(page, pi) != 0) continue;
    if (pi.Width < 0 || pi.Height < 0) std::abort();
    kestel::fuzz::Guarded line(size_t(pi.Width) * 3);
    for (int32_t y = 0; y < pi.Height && budget >= line.cost(); ++y, budget -= line.cost()) {
      if (!reader.get_line(line.data(), pi.Width)) std::abort();
      line.check();
    }
  }
  return 0;
}
