// Drives the gangimg plug-in's exports as the viewer does (see picture_driver.h). The input is
// the file.
#include "../support/picture_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  using namespace kestel::fuzz;
  // Pages below the count may be refused: one claiming more pixels than the file can hold.
  static const PictureDriver driver{linked_exports(), {.bits = 8,
                                                       .past_last_refused = true,
                                                       .palette_given = true,
                                                       .lines_given = true}};
  auto image = exact_copy(data, size);
  driver.show("fuzz.spr", image.get(), int32_t(size));
  return 0;
}
