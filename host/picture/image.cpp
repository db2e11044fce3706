/*
 * Sizes an image's pixel block; a refused size empties the pixels but leaves layout and palette as
 * they were.
 */
#include "host/picture/image.h"

#include "platform/bytes.h"

namespace kestel {

bool Image::allocate(int32_t w, int32_t h, ImageLayout l) {
  width = height = 0;
  pixels.clear();
  if (!area_within(w, h, int64_t(channels(l)), kMaxImageBytes)) return false;
  layout = l;
  width = w;
  height = h;
  pixels.assign(stride() * size_t(h), 0);
  return true;
}

}  // namespace kestel
