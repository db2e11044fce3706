// The Doom picture plug-in, timed in the same run as its baselines:
// - DoomPatch: a 320 x 200 column-based picture with holes read row by row through the
//   exports, against memcpy of as many bytes (vs_memcpy);
// - BM_Freedoom2AgainstDeutex: `kestel-convert export freedoom2.wad` of all its pictures
//   against `deutex -png -sprites -patches -graphics -flats -xtract` of the same WAD, each into
//   a fresh folder (best of turns). deutex writes the 3,016 sprites, patches, graphics and flats
//   and its wadinfo.txt; kestel-convert those 3,016 and PLAYPAL's 14 and COLORMAP's 34 pages,
//   every one a PNG with its grAb. Skipped without deutex or Debian's freedoom2.wad.
#include <unistd.h>

#include <filesystem>

#include "../support/page_bench.h"
#include "bench/support/programs.h"
#include "platform/file.h"
#include "testing/fixtures/doom.h"

namespace {

namespace fs = std::filesystem;

void DoomPatch(benchmark::State& state) {
  std::vector<std::vector<int>> rows(200, std::vector<int>(320));
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) rows[size_t(y)][size_t(x)] = (x / 16 + y / 16) % 5 == 0 ? -1 : (x + y) % 256;
  kestel::bench::page_vs_memcpy(state, "doomimg", "page.lmp", kestel::test::doom_patch_of(0, 0, rows), 1);
}
BENCHMARK(DoomPatch)->UseManualTime();

void BM_Freedoom2AgainstDeutex(benchmark::State& state) {
  const std::string wad = "/usr/share/games/doom/freedoom2.wad";
  std::string deutex = "/usr/games/deutex";
  if (!kestel::file_exists(deutex) || !kestel::file_exists(wad))
    return state.SkipWithError("needs deutex and freedoom2.wad (Debian packages deutex, freedoom)");
  // deutex wants a main WAD by its game's name (the WAD itself serves), and takes the folders it
  // is given in lower case: a scratch folder of ours, named so.
  const fs::path work = fs::temp_directory_path() / ("kestel-bench-doomimg-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "iwad");
  fs::create_symlink(wad, work / "iwad" / "doom2.wad");
  const std::string iwad = (work / "iwad").string();
  int round = 0;
  auto fresh = [&](const char* arm) {
    const fs::path out = work / (std::string(arm) + std::to_string(round++));
    fs::create_directories(out);
    return out.string();
  };
  const std::string convert = std::string(KESTEL_BIN) + "/kestel-convert";
  const auto [ours, theirs] = kestel::bench::best_in_turns(
      state, [&] { return kestel::bench::seconds_of({convert, "export", wad, "-o", fresh("ours"), "-q"}); },
      [&] {
        return kestel::bench::seconds_of({deutex, "-doom2", iwad, "-png", "-sprites", "-patches", "-graphics", "-flats",
                                          "-dir", fresh("theirs"), "-xtract", wad});
      });
  fs::remove_all(work);
  state.counters["ours_s"] = ours;
  state.counters["deutex_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_Freedoom2AgainstDeutex)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
