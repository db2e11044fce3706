// Palettes given to import with --palette: the palette of an indexed PNG, a JASC palette
// ("JASC-PAL", as Paint Shop Pro and many sprite tools write .pal), a GIMP palette (.gpl) or
// 768 raw bytes of red, green and blue. Entry 0 is the key colour of the picture.
#pragma once

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tools/png/png.h"

namespace kestel::convert {

// 1 to 256 colours (alpha 255); false with error set for bytes that are none of the forms.
bool read_palette_file(ByteView bytes, std::vector<png::Colour>& palette, std::string& error);

}  // namespace kestel::convert
