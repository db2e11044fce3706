/*
 * Times the falimg plug-in on a 640x480 page in FRM and in RIX form through the shared
 * page_vs_memcpy helper, and separately the cost of opening very many pages. That last benchmark
 * builds an FRM and an STI with equal page counts, opens every page of both through falimg and
 * jagimg, and reports the ratio.
 */
#include "../support/page_bench.h"

#include <algorithm>
#include <chrono>
#include "testing/fixtures/fallout.h"
#include "testing/fixtures/sti.h"
#include "testing/picture_plugin.h"

namespace {

std::vector<uint8_t> indices() {
  std::vector<uint8_t> v(640 * 480);
  // Neighbouring pixels in a row differ by 31 modulo 256, so the page holds no runs of one value;
  // pixel 641 gets 19871 + 1, which is 160 as a byte.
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

// What info does with a picture: open it and every page. Seconds for the best of a few rounds.
double open_every_page(const char* plugin_name, const char* name, std::vector<uint8_t>& file, int32_t& pages) {
  const kestel::test::PicturePlugin p(plugin_name, KESTEL_BIN);
  if (!p.IsPicture || !p.OpenPicture || !p.OpenPage) return -1;
  double best = 1e9;
  // The fastest of three rounds counts, to damp noise from the system. A missing export or any
  // refusal returns -1, which the caller must check before using the time.
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    PictureInfo info{};
    const int32_t size = int32_t(file.size());
    if (!p.IsPicture(name, file.data(), size) || !p.OpenPicture(file.data(), size, &info)) return -1;
    pages = 0;
    for (int32_t page = 0; page < info.PageCount; ++page) {
      PageInfo page_info{};
      if (p.OpenPage(page, &page_info) != 0) return -1;
      ++pages;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// 30,000 FRM frames against an STI of 30,000 pages, both opened page by page in the same run:
// ratio = FRM time / STI time (goal: at most 3, pages found without a walk from the first).
void FrmFramesVsStiPages(benchmark::State& state) {
  constexpr int kPages = 30000;
  std::vector<kestel::test::FrmFrame> frames(kPages, kestel::test::FrmFrame{4, 4, std::vector<uint8_t>(16, 7)});
  std::vector<uint8_t> frm = kestel::test::frm_file(frames);
  // Each row is a count of 4, four pixels of index 7 and a closing 0, so the pages show the same
  // 4x4 pixels as the FRM frames.
  std::vector<jagtest::Page> sti_pages(kPages, jagtest::Page{4, 4, 0, 0, {0x04, 7, 7, 7, 7, 0, 0x04, 7, 7, 7, 7, 0,
                                                                        0x04, 7, 7, 7, 7, 0, 0x04, 7, 7, 7, 7, 0}});
  std::vector<uint8_t> sti = jagtest::sti8(jagtest::ramp_palette(), sti_pages);
  double frm_s = 0, sti_s = 0;
  for (auto _ : state) {
    int32_t frm_pages = 0, sti_count = 0;
    frm_s = open_every_page("falimg", "many.frm", frm, frm_pages);
    sti_s = open_every_page("jagimg", "many.sti", sti, sti_count);
    if (frm_s < 0 || sti_s < 0 || frm_pages != kPages || sti_count != kPages) {
      state.SkipWithError("a picture or a page was refused");
      return;
    }
    state.SetIterationTime(frm_s + sti_s);
  }
  state.counters["frm_ms"] = frm_s * 1e3;
  state.counters["sti_ms"] = sti_s * 1e3;
  state.counters["ratio"] = sti_s > 0 ? frm_s / sti_s : 0;
  state.counters["goal_max"] = 3;
}

}  // namespace

// One iteration is enough, as open_every_page already repeats its work; the counters hold the
// times of the last iteration.
BENCHMARK(FrmFramesVsStiPages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FRM)->UseManualTime();
BENCHMARK(RIX)->UseManualTime();
BENCHMARK_MAIN();
