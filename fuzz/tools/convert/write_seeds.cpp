// Writes the import fuzz seeds: PNG files as export writes them (palette with tRNS and grAb,
// true colour, alpha) and an atlas as --sheet writes it.
#include <cstdio>
#include <string>
#include <vector>

#include "files/save.h"
#include "platform/file.h"
#include "tools/convert/convert.h"
#include "tools/convert/page_list.h"
#include "tools/convert/sheet.h"
#include "tools/png/png.h"

namespace {

using namespace kestel;

bool put(const std::string& path, const void* data, size_t size) { return write_file_replacing(path, data, size); }

// Encodes one w by h picture and writes it. False when allocating, encoding or writing fails; put
// is reached only after a successful encode, so a failed one leaves the path untouched.
bool png_seed(const std::string& path, png::Layout layout, int32_t w, int32_t h, bool grab) {
  png::Image image;
  if (!image.allocate(w, h, layout)) return false;
  // The values cycle through 0, 40, 80, 120 and 160, so as indices they all fall inside the
  // 256-entry palette set below.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i % 5 * 40);
  if (layout == png::Layout::Indexed) {
    image.palette.resize(256);
    // Only entry 0 is transparent, which is what calls for a tRNS chunk; entry 100, for one, is
    // (100, 155, 50, 255).
    for (size_t i = 0; i < 256; ++i) image.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), uint8_t(i ? 255 : 0)};
  }
  png::EncodeOptions options;
  if (grab) options.chunks.push_back(convert::grab_chunk(-3, 7));
  png::Encoded encoded;
  std::string why;
  return png::encode(image, options, encoded, why) && put(path, encoded.view().data(), encoded.view().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = png_seed(dir + "/indexed-grab.png", png::Layout::Indexed, 6, 4, true);
  // &= does not short-circuit: after a failed seed the later ones are still tried, and the exit
  // status is 1.
  ok &= png_seed(dir + "/rgb.png", png::Layout::Rgb, 5, 3, false);
  ok &= png_seed(dir + "/rgba-grab.png", png::Layout::Rgba, 40, 30, true);
  // Both frames fit in 48 by 32, the size of the sheet that fuzz_import cuts.
  std::vector<convert::AtlasFrame> frames = {{"a.page0", {0, 0, 10, 8}, 0, 2, -1}, {"a.page1", {10, 0, 20, 12}, 1, 0, 0}};
  const std::string atlas = convert::atlas_json(frames, "a.sheet.png", 48, 32, "seed");
  ok &= put(dir + "/atlas.json", atlas.data(), atlas.size());
  convert::PageList list;
  list.picture = "a.sti";
  list.has_key = true;
  list.palette.assign(256, png::Colour{1, 2, 3, 255});
  // One page with a displacement and 16 bytes of data, one with neither.
  list.pages = {{"a.sti.page0.png", 0, -3, 7, std::vector<uint8_t>(16, 9)}, {"a.sti.page1.png", 1, 0, 0, {}}};
  const std::string pages = convert::page_list_json(list);
  ok &= put(dir + "/a.sti.json", pages.data(), pages.size());
  // Both texts hold the same two colours: here with CRLF line ends, below with LF, a comment and
  // colour names.
  const std::string jasc = "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 128 1\r\n";
  const std::string gimp = "GIMP Palette\nName: seed\nColumns: 2\n# comment\n  0   0   0\tBlack\n255 128   1\tOrange\n";
  ok &= put(dir + "/seed.pal", jasc.data(), jasc.size());
  ok &= put(dir + "/seed.gpl", gimp.data(), gimp.size());
  return ok ? 0 : 1;
}
