// Drives the Fallout reader as the viewer does: IsPicture, OpenPicture, then for each page
// OpenPage, GetPalette and GetLine per row into guarded buffers.
//
// Input: one byte choosing the file name (and so whether a palette file lies beside it), then
// the file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../support/guarded.h"
#include "fallout.h"
#include "platform/file.h"
#include "resources.h"

namespace {

std::string palette_dir;

const char* name_for(uint8_t choice) {
  static std::string with_palette, long_name(300, 'n');
  if (with_palette.empty()) {
    with_palette = palette_dir + "/hero.frm";
    long_name += ".frm";
  }
  switch (choice % 6) {
    case 0: return "none/HERO.FRM";       // no palette file: the built-in palette
    case 1: return with_palette.c_str();  // a 300-byte palette file beside it
    case 2: return "pic.rix";
    case 3: return "fr";
    case 4: return long_name.c_str();
    default: return "hero.fr0";
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_falimg.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  palette_dir = tmpl;
  uint8_t pal[300];
  for (size_t i = 0; i < sizeof pal; ++i) pal[i] = uint8_t(i * 7);
  if (!kestel::write_file_replacing(palette_dir + "/hero.pal", pal, sizeof pal)) std::abort();
  std::atexit([] {
    kestel::remove_file(palette_dir + "/hero.pal");
    rmdir(palette_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > size_t(INT32_MAX)) return 0;
  const char* name = name_for(data[0]);
  size_t file_size = size - 1;
  // An allocation of exactly the file's size, so that a read past the image is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[file_size ? file_size : 1]);
  if (file_size) std::memcpy(image.get(), data + 1, file_size);
  static kestel::fallout::Reader reader(kestel::fallout::find_resource(
      kestel::fallout::kPaletteResourceType, kestel::fallout::kPaletteResourceId));
  int32_t n = int32_t(file_size);
  if (!reader.is_picture(name, image.get(), n)) return 0;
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
    if (opened != 0) continue;  // a frame too short to hold its size
    if (pi.Width < 0 || pi.Height < 0) std::abort();
    kestel::fuzz::Guarded palette(sizeof(PaletteEntry) * KESTEL_PALETTE_ENTRIES);
    if (!reader.get_palette(reinterpret_cast<PaletteEntry*>(palette.data()))) std::abort();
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
