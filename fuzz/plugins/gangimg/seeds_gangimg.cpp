// Writes the seed corpus of fuzz_gangimg from the test fixtures.
#include "../support/seeds.h"
#include "testing/fixtures/sprite.h"

int main(int argc, char** argv) {
  using namespace kestel::test;
  std::vector<uint8_t> none(20, 0);
  none[16] = 4;
  return kestel::fuzz::write_seeds(argc, argv, {
      sprite_sequence({{2, 2}, {1, 3}, {5, 1}}),
      sprite_file({{2, 2, 52}, {3, 1, 54}, {2, 1, 59}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
      sprite_file({{3, 3, 36}, {2, 2, 0xFFFFFFF0}}, {10, 11, 12, 13}),
      none,
  });
}
