// Pages stored as plain rows of 8-bit indices, one after another, read row by row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace kestel {

// Copies the row at `next` into `line` and moves `next` one row on. A row cut by the end of
// the image fills only what the image holds and leaves the rest of the line as it was; the
// cursor then rests at the end, so every later row is left alone too.
inline bool copy_index_row(ByteView image, size_t& next, uint8_t* line, int32_t width) {
  if (width < 0 || (!line && width > 0)) return false;
  const size_t n = std::min(size_t(width), image.remaining(next));
  if (n) std::memcpy(line, image.data() + next, n);
  next = std::min(next + size_t(width), image.size());
  return true;
}

}  // namespace kestel
