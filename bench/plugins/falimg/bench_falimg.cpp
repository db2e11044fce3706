#include "../support/page_bench.h"
#include "testing/fixtures/fallout.h"

namespace {

std::vector<uint8_t> indices() {
  std::vector<uint8_t> v(640 * 480);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + i / 640);
  return v;
}

void FRM(benchmark::State& state) {
  kestel::bench::page_vs_memcpy(state, "falimg", "page.frm",
                                kestel::test::frm_file({{640, 480, indices()}}), 1);
}

void RIX(benchmark::State& state) {
  kestel::bench::page_vs_memcpy(state, "falimg", "page.rix",
                                kestel::test::rix_file(640, 480, {}, indices()), 1);
}

}  // namespace

BENCHMARK(FRM)->UseManualTime();
BENCHMARK(RIX)->UseManualTime();
BENCHMARK_MAIN();
