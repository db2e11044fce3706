// The page renderer's own cost around a plug-in that does almost nothing: bitmap allocation,
// key fill, one call per row, and the 16-to-24-bit conversion. BM_SessionRender is a keyed page
// through the session with and without its skipped-pixel marks. BM_PluginRowsOnly is the same
// rows written into one reused buffer, the floor any renderer pays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/dir.h"
#include "host/picture/page_render.h"
#include "host/picture/picture_file.h"
#include "host/picture/picture_session.h"

using namespace kestel;

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

struct Setup {
  PicPlugins plugins{BENCH_PLUGIN_DIR "/"};
  PictureFile doc{&plugins};
  PageRenderer renderer;

  explicit Setup(int32_t bits, bool hasKey) {
    uint8_t header[10] = {'B', 'N', 'C', 'H', uint8_t(bits), uint8_t(hasKey)};
    put_u16le(header + 6, kWidth);
    put_u16le(header + 8, kHeight);
    doc.openBytes("", header, sizeof header);
  }
};

void BM_Render(benchmark::State& state) {
  Setup s(int32_t(state.range(0)), state.range(1) != 0);
  if (!s.doc.IsOpen) {
    state.SkipWithError("bench plug-in not found");
    return;
  }
  // reuse: each page rendered into the last one's block, as the viewer pages.
  const bool reuse = state.range(2) != 0;
  PageBitmap kept;
  for (auto _ : state) {
    if (reuse) {
      s.renderer.Render(s.doc, s.plugins, {}, kept);
      benchmark::DoNotOptimize(kept.pixels.data());
    } else {
      PageBitmap b = s.renderer.Render(s.doc, s.plugins, {});
      benchmark::DoNotOptimize(b.pixels.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Render)
    ->ArgNames({"bits", "key", "reuse"})
    ->Args({8, 0, 0})
    ->Args({8, 1, 0})
    ->Args({8, 1, 1})
    ->Args({16, 0, 0})
    ->Args({24, 0, 0})
    ->Args({24, 1, 0})
    ->Args({24, 1, 1});

// A keyed 16- or 24-bit page through the session, with and without the skipped-pixel marks
// (rows handed over holding a probe, then looked at once): what the marks add to one read.
void BM_SessionRender(benchmark::State& state) {
  const int32_t bits = int32_t(state.range(0));
  const bool marks = state.range(1) != 0;
  PicPlugins plugins{BENCH_PLUGIN_DIR "/"};
  PictureSession session(&plugins);
  uint8_t header[10] = {'B', 'N', 'C', 'H', uint8_t(bits), 1};
  put_u16le(header + 6, kWidth);
  put_u16le(header + 8, kHeight);
  if (!session.openBytes("", header, sizeof header).ok()) {
    state.SkipWithError("bench plug-in not found");
    return;
  }
  PageBitmap bitmap;
  std::vector<uint8_t> skipped;
  std::string error;
  for (auto _ : state) {
    session.render(0, bitmap, error, marks ? &skipped : nullptr);
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SessionRender)->ArgNames({"bits", "marks"})->Args({16, 0})->Args({16, 1})->Args({24, 0})->Args({24, 1});

void BM_PluginRowsOnly(benchmark::State& state) {
  const int32_t bits = int32_t(state.range(0));
  Setup s(bits, false);
  if (!s.doc.IsOpen) {
    state.SkipWithError("bench plug-in not found");
    return;
  }
  std::vector<uint8_t> row(size_t(kWidth) * size_t(bits / 8));
  for (auto _ : state) {
    PageInfo page{};
    s.plugins.OpenPage(s.doc.PluginIndex, 0, &page);
    for (int32_t y = 0; y < kHeight; ++y) s.plugins.GetLine(s.doc.PluginIndex, row.data(), kWidth);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PluginRowsOnly)->ArgName("bits")->Arg(8)->Arg(16)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
