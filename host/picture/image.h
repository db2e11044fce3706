// A page as an image for whoever takes it further (a PNG encoder, a toolkit's image type):
// rows top first without padding, indexed with a palette or true colour with or without alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestel {

struct Colour {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Colour&) const = default;
};
static_assert(sizeof(Colour) == 4, "palette entries and Rgba pixels share one layout");

enum class ImageLayout : uint8_t {
  Indexed,  // one byte per pixel into palette
  Rgb,      // red, green, blue
  Rgba,     // red, green, blue, alpha (not premultiplied)
};

// Images larger than this are neither made nor decoded (the page renderer's bound).
inline constexpr int64_t kMaxImageBytes = int64_t(1) << 30;

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  ImageLayout layout = ImageLayout::Rgba;
  std::vector<uint8_t> pixels;  // rows top first, stride() bytes each, no padding
  std::vector<Colour> palette;  // Indexed: 1 to 256 entries; alpha below 255 is transparency

  static size_t channels(ImageLayout layout) {
    return layout == ImageLayout::Indexed ? 1 : layout == ImageLayout::Rgb ? 3 : 4;
  }
  size_t stride() const { return size_t(width) * channels(layout); }
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * stride(); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * stride(); }
  bool empty() const { return width <= 0 || height <= 0 || pixels.size() != stride() * size_t(height); }

  // Sizes the pixel block (zeroed); false, leaving the image empty, when the size is not
  // positive or beyond kMaxImageBytes.
  bool allocate(int32_t w, int32_t h, ImageLayout l);
};

}  // namespace kestel
