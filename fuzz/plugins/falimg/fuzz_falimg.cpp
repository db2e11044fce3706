// Drives the falimg plug-in's exports as the viewer does (see picture_driver.h).
//
// Input: one byte choosing the file name (and so whether a palette file lies beside it), then
// the file.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../support/picture_driver.h"
#include "files/save.h"
#include "platform/file.h"

extern "C" int32_t KESTEL_API GetPageGroup(int32_t page, PageGroup* group);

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
  using namespace kestel::fuzz;
  // A frame too short to hold its size does not open; every other page does.
  static const PictureDriver driver{linked_exports(), {.bits = 8,
                                                       .past_last_refused = true,
                                                       .palette_given = true,
                                                       .lines_given = true}};
  auto image = exact_copy(data + 1, size - 1);
  driver.show(name_for(data[0]), image.get(), int32_t(size - 1));
  // The pages' directions, from the header and frames the picture was opened with.
  for (int32_t page = -1; page < 64; ++page) {
    PageGroup group{};
    if (GetPageGroup(page, &group) && (group.Group < 0 || group.Group > 5 || group.FramesPerSecond < 0)) std::abort();
  }
  return 0;
}
