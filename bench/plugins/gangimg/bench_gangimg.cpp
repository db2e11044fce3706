/*
 * Times the gangimg plug-in on a 640x480 page of a sprite sequence, through the shared
 * page_vs_memcpy helper.
 */
#include "../support/page_bench.h"
#include "testing/fixtures/sprite.h"

namespace {

void Gangsters(benchmark::State& state) {
  kestel::bench::page_vs_memcpy(state, "gangimg", "page.spr",
                                kestel::test::sprite_sequence({{640, 480}}), 1);
}

}  // namespace

BENCHMARK(Gangsters)->UseManualTime();
BENCHMARK_MAIN();
