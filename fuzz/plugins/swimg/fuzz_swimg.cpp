// Drives the swimg plug-in's exports as the viewer does (see picture_driver.h); first it checks
// the vector pixel path against the portable one on the same bytes. The input is the file.
#include <cstdlib>
#include <cstring>

#include "../support/picture_driver.h"
#include "r16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  using namespace kestel::fuzz;
  auto image = exact_copy(data, size);
  // The vector and the portable pixel paths agree on any words and key.
  if (size >= 2) {
    size_t words = (size - 2) / 2;
    uint16_t key = uint16_t((data[0] | data[1] << 8) & 0x7FFF);
    Guarded fast(words * 3), portable(words * 3);
    kestel::r16::convert_pixels(image.get() + 2, words, fast.data(), key);
    kestel::r16::convert_pixels_portable(image.get() + 2, words, portable.data(), key);
    fast.check();
    portable.check();
    if (words && std::memcmp(fast.data(), portable.data(), words * 3) != 0) std::abort();
  }
  static const PictureDriver driver{linked_exports<false>(),
                                    {.bits = 24, .sizes_not_negative = true, .lines_given = true}};
  driver.show("fuzz.r16", image.get(), int32_t(size));
  return 0;
}
