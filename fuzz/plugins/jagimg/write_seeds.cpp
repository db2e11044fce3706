// Writes the fuzzer's seeds into the folder named on the command line: small STI files of each
// kind from the test fixture writers, each followed by the four bytes that choose the edits.
#include <cstdio>
#include <string>

#include "sti_fixtures.h"

using namespace jagtest;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Bytes pal = ramp_palette();
  const Page sprite{
      6, 3, -2, 5, {0x82, 0x03, 1, 2, 3, 0x81, 0x00, 0x86, 0x00, 0x06, 9, 8, 7, 6, 5, 4, 0x00}};
  const Page overshoot{4, 2, 0, 0, {0x87, 0x05, 1, 2, 3, 4, 5, 0x02, 6, 6, 0x82}};
  const struct {
    const char* name;
    Bytes file;
  } seeds[] = {
      {"sixteen-empty", sti16(0, 0, {})},
      {"sixteen-2x2", sti16(2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF})},
      {"eight-empty", sti8(pal, {})},
      {"eight-two-pages", sti8(pal, {sprite, overshoot})},
      {"eight-flags-41", sti8(pal, {overshoot}, 41)},
      {"eight-flags-8", sti8(pal, {sprite}, 8)},
  };
  const Bytes edits[] = {{0, 0, 0, 0}, {3, 5, 7, 3}, {2, 4, 30, 10}};
  int n = 0;
  for (const auto& s : seeds) {
    for (const Bytes& e : edits) {
      Bytes f = s.file;
      f.insert(f.end(), e.begin(), e.end());
      const std::string path = std::string(argv[1]) + "/" + s.name + "-" + std::to_string(n++ % 3);
      FILE* out = fopen(path.c_str(), "wb");
      if (!out || fwrite(f.data(), 1, f.size(), out) != f.size() || fclose(out) != 0) return 1;
    }
  }
  return 0;
}
