// Writes the seed corpus of fuzz_jagimg from the test fixtures: small STI files of each kind,
// each followed by the four bytes that choose the edits (see the harness).
#include "../support/seeds.h"
#include "testing/fixtures/sti.h"

int main(int argc, char** argv) {
  using namespace jagtest;
  const Bytes pal = ramp_palette();
  const Page sprite{
      6, 3, -2, 5, {0x82, 0x03, 1, 2, 3, 0x81, 0x00, 0x86, 0x00, 0x06, 9, 8, 7, 6, 5, 4, 0x00}};
  const Page overshoot{4, 2, 0, 0, {0x87, 0x05, 1, 2, 3, 4, 5, 0x02, 6, 6, 0x82}};
  const Bytes files[] = {
      sti16(0, 0, {}),
      sti16(2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}),
      sti8(pal, {}),
      sti8(pal, {sprite, overshoot}),
      sti8(pal, {overshoot}, 41),
      sti8(pal, {sprite}, 8),
      // As the game's animation pictures: a 16-byte record of application data per page.
      sti8(pal, {sprite, sprite, overshoot}, 40, animation_records(1, 3)),
  };
  const Bytes edits[] = {{0, 0, 0, 0}, {3, 5, 7, 3}, {2, 4, 30, 10}, {0x1D, 0x25, 9, 130}};
  std::vector<Bytes> seeds;
  for (const Bytes& file : files) {
    for (const Bytes& e : edits) {
      seeds.push_back(file);
      seeds.back().insert(seeds.back().end(), e.begin(), e.end());
    }
  }
  return kestel::fuzz::write_seeds(argc, argv, seeds);
}
