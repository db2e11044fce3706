// Drives the jagimg plug-in's exports as the viewer does (see picture_driver.h) on one input
// taken as a file, then edits the picture as the viewer would: deletes a page, creates one from
// rows made of the input's bytes, and reads everything again after each re-open.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/picture_driver.h"
#include "host/picture/kestelapi.h"

extern "C" {
int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices*);
int32_t KESTEL_API CreatePage(int32_t, const uint8_t* const*, PageInfo*);
int32_t KESTEL_API DeletePage(int32_t);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = GetPluginInfo(0, kestel::host_services());
  (void)loaded;
  using namespace kestel::fuzz;
  // Pages of 16-bit pictures give their size as signed words; a cut row or palette is refused
  // by GetLine or GetPalette. The page cap keeps one input fast.
  static const PictureDriver driver{linked_exports(),
                                    {.sizes_not_negative = false, .max_pages = 64}};
  if (size > (1u << 20)) return 0;
  // The last four bytes choose the edits; the rest is the file.
  uint8_t edit[4] = {};
  if (size >= 4) {
    memcpy(edit, data + size - 4, 4);
    size -= 4;
  }
  if (!kestel::CopyIntoFileImage(data, int32_t(size))) return 0;

  size_t budget = line_budget(size);
  auto reopen = [&](PictureInfo& info) {
    kestel::FileImage& f = kestel::file_image();
    if (!driver.open("fuzz.sti", f.address, f.length, info)) return false;
    driver.show_pages(info, budget);
    return true;
  };
  PictureInfo info;
  if (reopen(info)) {
    if (edit[0] & 1) {
      kestel::TakeDeletedLength(DeletePage(int32_t(edit[1] % 4) - 1));
      reopen(info);
    }
    if (edit[0] & 2) {
      // A page of the input's own bytes as blue, green, red, with the first pixel as the key.
      const int32_t width = edit[2] % 40, height = edit[3] % 20;
      std::vector<uint8_t> pixels(size_t(width) * 3 * size_t(height) + 3);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = size ? data[i % size] : 0;
      std::vector<const uint8_t*> rows;
      for (int32_t y = 0; y < height; ++y) rows.push_back(&pixels[size_t(y) * width * 3]);
      PageInfo page{width, height, edit[2] - 128, edit[3] - 128, pixels[2], pixels[1], pixels[0]};
      CreatePage(int32_t(edit[1] / 4 % 4) - 1, rows.data(), &page);
      reopen(info);
    }
  }
  kestel::ReleaseFileImage();
  return 0;
}
