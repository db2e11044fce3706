// Drives the R16 reader as the viewer does: IsPicture, OpenPicture, then each page's OpenPage
// and GetLine per row into a guarded line. The input is the file.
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
