// Drives the plug-in's exports in the viewer's order on one input taken as a file: IsPicture,
// OpenPicture, GetFormatInfo, then for every page OpenPage, GetPalette (8-bit) and one GetLine
// per row into a line of exactly the page's width (so the sanitizer sees any write outside it).
// Then it edits the picture as the viewer would: deletes a page, creates one from rows made of
// the input's bytes, and reads everything again after each re-open.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin_api/kestel_plugin.h"
#include "viewer/host/kestelapi.h"

extern "C" {
int32_t GetPluginInfo(int32_t, const HostServices*);
int32_t IsPicture(const char*, const uint8_t*, int32_t);
int32_t OpenPicture(uint8_t*, int32_t, PictureInfo*);
int32_t OpenPage(int32_t, PageInfo*);
int32_t GetLine(void*, int32_t);
int32_t GetPalette(PaletteEntry*);
int32_t GetFormatInfo(int32_t, FormatInfo*);
int32_t CreatePage(int32_t, const uint8_t* const*, PageInfo*);
int32_t DeletePage(int32_t);
}

namespace {

// Bounds that keep one input fast; the plug-in itself must cope with any size.
constexpr int32_t kMaxPages = 64;
constexpr int32_t kMaxRows = 512;

bool open_image(PictureInfo& info) {
  kestel::FileImage& f = kestel::file_image();
  if (!IsPicture("fuzz.sti", f.address, f.length)) return false;
  info = PictureInfo{};
  if (!OpenPicture(f.address, f.length, &info)) return false;
  FormatInfo format{};
  GetFormatInfo(info.FormatEntry, &format);
  return true;
}

void show_all_pages(const PictureInfo& info) {
  const int32_t pages = info.PageCount < 1           ? 1
                        : info.PageCount > kMaxPages ? kMaxPages
                                                     : info.PageCount;
  const int32_t bytes_per_pixel = info.Bits / 8;
  for (int32_t page = 0; page < pages; ++page) {
    PageInfo p{};
    if (OpenPage(page, &p) != 0) continue;
    if (info.Bits == 8) {
      PaletteEntry palette[KESTEL_PALETTE_ENTRIES];
      GetPalette(palette);
    }
    if (p.Width <= 0 || p.Height <= 0) continue;
    std::vector<uint8_t> line(size_t(p.Width) * size_t(bytes_per_pixel));
    const int32_t rows = p.Height < kMaxRows ? p.Height : kMaxRows;
    for (int32_t y = 0; y < rows; ++y) GetLine(line.data(), p.Width);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = GetPluginInfo(0, kestel::host_services());
  (void)loaded;
  if (size > (1u << 20)) return 0;
  // The last four bytes choose the edits; the rest is the file.
  uint8_t edit[4] = {};
  if (size >= 4) {
    memcpy(edit, data + size - 4, 4);
    size -= 4;
  }
  if (!kestel::AllocateFileImage(int32_t(size))) return 0;
  if (size) memcpy(kestel::file_image().address, data, size);

  PictureInfo info;
  if (open_image(info)) {
    show_all_pages(info);
    if (edit[0] & 1) {
      int32_t length = DeletePage(int32_t(edit[1] % 4) - 1);
      if (length >= 0 && length <= kestel::file_image().length)
        kestel::file_image().length = length;
      if (open_image(info)) show_all_pages(info);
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
      if (open_image(info)) show_all_pages(info);
    }
  }
  kestel::ReleaseFileImage();
  return 0;
}
