// Colours as the system passes them around: 32-bit 0x00BBGGRR, red in the low byte.
#pragma once

#include <cstdint>

namespace kestel {

constexpr uint8_t red_of(uint32_t colour) { return uint8_t(colour); }
constexpr uint8_t green_of(uint32_t colour) { return uint8_t(colour >> 8); }
constexpr uint8_t blue_of(uint32_t colour) { return uint8_t(colour >> 16); }
constexpr uint32_t colour_of(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}

static_assert(colour_of(1, 2, 3) == 0x030201 && red_of(0x030201) == 1 && blue_of(0x030201) == 3);

}  // namespace kestel
