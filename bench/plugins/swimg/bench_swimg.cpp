#include <random>

#include "../support/page_bench.h"
#include "testing/fixtures/r16.h"

namespace {

// 640x480 with the key in a quarter of the pixels, in runs as a sprite's background would be.
std::vector<uint8_t> page(bool with_key) {
  const uint16_t key = 1 + 32 * 2 + 1024 * 3;
  std::mt19937 rng(7);
  std::vector<uint16_t> pixels(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) {
    size_t x = i % 640;
    bool transparent = with_key && (x < 80 || x >= 560);
    pixels[i] = transparent ? key : uint16_t(rng() & 0x7FFF);
    if (pixels[i] == key && !transparent) pixels[i] ^= 1;
  }
  return kestel::test::r16_file(640, 480, {1, 2, 3}, pixels);
}

void R16(benchmark::State& state) {
  kestel::bench::page_vs_memcpy(state, "swimg", "page.r16", page(state.range(0)), 3);
}

}  // namespace

BENCHMARK(R16)->ArgName("key_quarter")->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK_MAIN();
