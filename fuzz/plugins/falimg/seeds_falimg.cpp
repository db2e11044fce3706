// Writes the seed corpus of fuzz_falimg from the test fixtures: one name-choice byte (see the
// harness), then the file.
#include "../support/seeds.h"
#include "testing/fixtures/fallout.h"

namespace {

std::vector<uint8_t> with_name(uint8_t choice, std::vector<uint8_t> file) {
  file.insert(file.begin(), choice);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestel::test;
  std::vector<uint8_t> pal(768);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i % 64);
  std::vector<uint8_t> frames = frm_file({{2, 2, {1, 2, 3, 4}}, {3, 1, {5, 6, 7}}, {0, 0, {}}});
  std::vector<uint8_t> cut = frm_file({{1, 1, {4}}, {3, 2, {1, 2, 3, 4}, 6}});
  return kestel::fuzz::write_seeds(argc, argv, {
      with_name(0, frames),
      with_name(1, frames),
      with_name(4, frames),
      with_name(0, cut),
      with_name(0, frm_file({}, 3)),
      with_name(2, rix_file(3, 2, pal, {0, 1, 2, 3, 4, 5})),
      with_name(2, rix_file(4, 2, pal, {1, 2, 3})),
  });
}
