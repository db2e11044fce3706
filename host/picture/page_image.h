// A rendered page as an image with its transparency, as every program passes it on.
#pragma once

#include <cstdint>
#include <vector>

#include "host/picture/image.h"
#include "host/picture/page_render.h"

namespace kestel {

// The page as an image: 8-bit pages indexed with their palette, others 24-bit; pixels left in
// the key fill become alpha 0 unless opaque.
// skipped, when given (the renderer's marks), tells the pixels the plug-in left unwritten: only
// those become transparent, so a visible pixel that happens to hold the key fill stays.
Image page_image(const PageBitmap& bitmap, bool opaque, const std::vector<uint8_t>* skipped = nullptr);
// The same into image, whose pixel block is reused (rows of a page read one at a time).
void page_image(const PageBitmap& bitmap, bool opaque, const std::vector<uint8_t>* skipped, Image& image);
// An 8-bit page's palette as page_image gives it, the key's entry transparent unless opaque.
std::vector<Colour> page_palette(const PageBitmap& bitmap, bool opaque);

}  // namespace kestel
