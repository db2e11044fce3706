// Writes the seed corpus of fuzz_swimg from the test fixtures.
#include "../support/seeds.h"
#include "testing/fixtures/r16.h"

int main(int argc, char** argv) {
  using kestel::test::r16_file;
  const uint16_t key = 1 + 32 * 2 + 1024 * 3;
  return kestel::fuzz::write_seeds(argc, argv, {
      r16_file(4, 2, {1, 2, 3}, {0x7FFF, key, uint16_t(key | 0x8000), 0x001F, 0x8000, 0x2D4A, key, 0}),
      r16_file(3, 2, {0, 0, 0}, {1, 1}),
      r16_file(0, 0, {0, 0, 0}, {}),
      r16_file(64, 1, {31, 31, 31}, std::vector<uint16_t>(64, 0x7FFF)),
  });
}
