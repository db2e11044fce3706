// One input as import takes it: decoded as a PNG both ways (every image as RGBA, and palettes
// kept), its grAb displacement read, read as the JSON atlas of a small sheet, as a list of pages
// beside exported ones and as a palette file. Whatever is accepted must hold what it claims: as
// many pixels as its size, frames inside the sheet, 1 to 256 palette entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/convert/convert.h"
#include "tools/convert/page_list.h"
#include "tools/convert/palette_file.h"
#include "tools/convert/sheet.h"
#include "tools/png/png.h"

namespace {

using namespace kestel;

void expect(bool holds) {
  if (!holds) std::abort();
}

void expect_whole(const png::Image& image) {
  expect(image.width > 0 && image.height > 0);
  expect(image.pixels.size() == image.stride() * size_t(image.height));
  if (image.layout == png::Layout::Indexed) {
    expect(!image.palette.empty() && image.palette.size() <= 256);
    for (uint8_t index : image.pixels) expect(index < image.palette.size());
  }
}

const png::Image& sheet() {
  static const png::Image image = [] {
    png::Image s;
    s.allocate(48, 32, png::Layout::Rgba);
    for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = uint8_t(i * 7);
    return s;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const ByteView bytes(data, size);
  std::string why;
  for (const png::DecodeTo to : {png::DecodeTo::Rgba, png::DecodeTo::Native}) {
    png::Image image;
    if (png::decode(bytes, image, why, to)) expect_whole(image);
  }
  int32_t x = 0, y = 0;
  convert::read_grab(bytes, x, y);

  std::vector<convert::CutPage> pages;
  if (convert::cut_sheet(sheet(), bytes, pages, why))
    for (const convert::CutPage& page : pages) {
      expect_whole(page.image);
      expect(page.image.width <= sheet().width && page.image.height <= sheet().height);
    }

  convert::PageList list;
  if (convert::parse_page_list(bytes, list, why)) {
    expect(list.palette.size() <= 256);
    // What export writes of it reads back the same.
    const std::string again = convert::page_list_json(list);
    convert::PageList reread;
    expect(convert::parse_page_list(ByteView(reinterpret_cast<const uint8_t*>(again.data()), again.size()), reread, why));
    expect(reread.pages.size() == list.pages.size());
  }
  std::vector<png::Colour> palette;
  if (convert::read_palette_file(bytes, palette, why)) expect(!palette.empty() && palette.size() <= 256);
  return 0;
}
