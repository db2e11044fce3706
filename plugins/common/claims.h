// Whether a page's claimed size can be backed by the bytes its file holds: a reader refuses a
// page whose rows would need more bytes than follow the page's data start, counting the fewest
// bytes its format can store them in, so that a small file cannot make a viewer allocate and
// fill a huge bitmap. A file cut short keeps what it has: a claim may exceed the bytes there by
// as many again, or by kCutAllowance where that is more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestel {

inline constexpr uint64_t kCutAllowance = 64 * 1024;

// The bytes of width x height pixels stored plainly at bytes_per_pixel; 0 for an empty page.
inline uint64_t plain_page_bytes(int64_t width, int64_t height, uint64_t bytes_per_pixel) {
  if (width <= 0 || height <= 0) return 0;
  // Sizes are 16-bit fields, so this is far from wrapping.
  return uint64_t(width) * uint64_t(height) * bytes_per_pixel;
}

inline bool claim_backed(uint64_t needed, size_t available) {
  const uint64_t have = available;
  return needed <= have + (have > kCutAllowance ? have : kCutAllowance);
}

}  // namespace kestel
