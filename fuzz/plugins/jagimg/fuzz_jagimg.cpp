// Drives the jagimg plug-in's exports as the viewer does (see picture_driver.h) on one input
// taken as a file, then edits the picture as the viewer would: deletes a page, creates one from
// rows made of the input's bytes, and reads everything again after each re-open; then as the
// converter does through the optional exports: a page of indices, a page's application data and
// displacement, the palette.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/picture_driver.h"
#include "host/picture/kestelapi.h"

extern "C" {
int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices*);
int32_t KESTEL_API CreatePage(int32_t, const uint8_t* const*, PageInfo*);
int32_t KESTEL_API DeletePage(int32_t);
int32_t KESTEL_API SetPalette(const PaletteEntry*);
int32_t KESTEL_API CreateIndexedPage(int32_t, const uint8_t* const*, PageInfo*);
int32_t KESTEL_API SetPageDisp(int32_t, int32_t, int32_t);
int32_t KESTEL_API GetPageData(int32_t, uint8_t*, int32_t, char*, int32_t);
int32_t KESTEL_API SetPageData(int32_t, const uint8_t*, int32_t);
int32_t KESTEL_API GetErrorText(char*, int32_t);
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
    if (edit[0] & 4) {
      // The same bytes as palette indices, one per pixel.
      const int32_t width = edit[2] % 40, height = edit[3] % 20;
      std::vector<uint8_t> pixels(size_t(width) * size_t(height) + 1);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = size ? data[(i * 7) % size] : 0;
      std::vector<const uint8_t*> rows;
      for (int32_t y = 0; y < height; ++y) rows.push_back(&pixels[size_t(y) * width]);
      PageInfo page{width, height, (edit[2] - 128) * 300, edit[3] - 128, 0, 0, 0};
      if (edit[0] & 8) {
        PaletteEntry palette[KESTEL_PALETTE_ENTRIES];
        for (size_t i = 0; i < KESTEL_PALETTE_ENTRIES; ++i)
          palette[i] = {uint8_t(i), size ? data[i % size] : uint8_t(0), uint8_t(255 - i), 0};
        SetPalette(palette);
      }
      CreateIndexedPage(int32_t(edit[1] / 16 % 4) - 1, rows.data(), &page);
      reopen(info);
    }
    if (edit[0] & 16) {
      const int32_t page = int32_t(edit[1] % 5) - 1;
      uint8_t record[24] = {};
      char text[64];
      const int32_t length = GetPageData(page, record, int32_t(sizeof record), text, int32_t(sizeof text));
      if (length > 0 && length <= int32_t(sizeof record)) record[0] ^= 0xFF;
      SetPageData(page, record, 16 + edit[2] % 3 - 1);
      SetPageDisp(page, (edit[3] - 128) * 300, edit[2]);
      GetErrorText(text, int32_t(edit[3] % sizeof text));
      reopen(info);
    }
  }
  kestel::ReleaseFileImage();
  return 0;
}
