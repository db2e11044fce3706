// Writes the seed corpus of fuzz_doomimg from the test fixtures: one choice byte (see the
// harness), then the lump.
#include "../support/seeds.h"
#include "testing/fixtures/doom.h"

namespace {

std::vector<uint8_t> with(uint8_t choice, std::vector<uint8_t> lump) {
  lump.insert(lump.begin(), choice);
  return lump;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestel::test;
  const std::vector<uint8_t> patch = doom_patch_of(-2, 5, {{1, -1, 3}, {-1, -1, 4}, {5, 6, -1}});
  // A tall column: a post at row 200, then one counted from it at row 300.
  const std::vector<uint8_t> tall = doom_patch(2, 320, 0, 0, {{{200, {1, 2}}, {100, {3}}}, {}});
  std::vector<uint8_t> flat(4096);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(i / 64 + i % 64);
  std::vector<uint8_t> colormap(34 * 256);
  for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = uint8_t(i);
  return kestel::fuzz::write_seeds(argc, argv, {
      with(0, patch),
      with(0, tall),
      with(4, patch),
      with(0, std::vector<uint8_t>(8, 0)),
      with(1, doom_playpal(14)),
      with(2, colormap),
      with(3, flat),
      with(5, flat),
      with(4, std::vector<uint8_t>(64000, 7)),
  });
}
