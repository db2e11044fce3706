// The DAT module in the programs that use it, against public Fallout DAT tools built beside
// this one, both arms timed in the same run (best of the rounds, the arms taken in turns):
// - BM_ExtractAgainstFo2dat: `kestel-convert extract` of a DAT2 of 20,000 deflated members
//   against `fo2dat -x` of the same archive, each into a fresh folder (goal: 1.5 at most);
// - BM_OstrakAgainstDatUnpacker: `Ostrak falldat x` of that archive against `dat-unpacker`
//   (both single-threaded; goal: 1.0 at most);
// - BM_InfoDatAgainstPak: `kestel-convert info` of a DAT2 of 100,000 one-byte stored members
//   against the same members in a PAK (goal: 3 at most).
// The peers are found through KESTEL_FO2DAT and KESTEL_DAT_UNPACKER (paths to the programs);
// an arm whose peer is not given is skipped with the reason.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/dat_writer.h"
#include "files/save.h"
#include "platform/file.h"
#include "platform/library.h"
#include "testing/temp_dir.h"
#include "tools/samples/writers.h"
#include "bench/support/programs.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestel::bench::seconds_of;
using kestel::falldat::WriteMember;
namespace fs = std::filesystem;

const std::string& work_dir() {
  static const TempDir scratch("bench-dat-peers-");
  if (scratch.path().empty()) std::exit(1);
  return scratch.path();
}

std::string peer(const char* variable) {
  const char* path = std::getenv(variable);
  return path && *path && kestel::file_exists(path) ? path : "";
}

// Picture-like members of 2 to 6 KB, runs among noise, deflated, in 100 folders one after
// another, as the game's archives keep them.
const std::string& extract_archive() {
  static const std::string path = [] {
    std::vector<WriteMember> members;
    std::string list;  // every name, for Ostrak
    uint32_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
      std::vector<uint8_t> data(2048 + size_t(i % 5) * 1024);
      for (size_t k = 0; k < data.size(); ++k) {
        seed = seed * 1103515245u + 12345u;
        data[k] = (k / 32) % 3 ? uint8_t(i) : uint8_t(seed >> 24);
      }
      char name[64];
      std::snprintf(name, sizeof name, "art\\critters%02d\\frame%05d.frm", i / 200, i);
      members.emplace_back(name, std::move(data), true);
      list += std::string(name) + "\n";
    }
    const std::vector<uint8_t> bytes = kestel::falldat::write_dat2(members);
    const std::string p = work_dir() + "/master.dat";
    if (!kestel::write_file_replacing(p, bytes.data(), bytes.size()) ||
        !kestel::write_file_replacing(work_dir() + "/master.lst", list.data(), list.size()))
      std::exit(1);
    return p;
  }();
  return path;
}

// Runs both arms in turns, each into a fresh folder, and reports the best times' ratio.
void race(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
          bool in_folder, double goal) {
  double best_ours = 1e9, best_theirs = 1e9;
  int round = 0;
  for (auto _ : state) {
    const std::string a = work_dir() + "/ours" + std::to_string(round), b = work_dir() + "/theirs" + std::to_string(round);
    ++round;
    fs::create_directories(a);
    fs::create_directories(b);
    std::vector<std::string> x = ours, y = theirs;
    for (std::string& s : x)
      if (s == "@OUT") s = a;
    for (std::string& s : y)
      if (s == "@OUT") s = b;
    const double t1 = seconds_of(x, in_folder ? a : "");
    const double t2 = seconds_of(y, in_folder ? b : "");
    if (t1 < 0 || t2 < 0) {
      state.SkipWithError("a program failed");
      return;
    }
    best_ours = std::min(best_ours, t1);
    best_theirs = std::min(best_theirs, t2);
    state.SetIterationTime(t1);
    state.PauseTiming();
    fs::remove_all(a);
    fs::remove_all(b);
    state.ResumeTiming();
  }
  state.counters["ours_s"] = best_ours;
  state.counters["peer_s"] = best_theirs;
  state.counters["ratio"] = best_ours / best_theirs;
  state.counters["goal"] = goal;
}

void BM_ExtractAgainstFo2dat(benchmark::State& state) {
  const std::string fo2dat = peer("KESTEL_FO2DAT");
  if (fo2dat.empty()) return state.SkipWithError("KESTEL_FO2DAT names no fo2dat program");
  const std::string& dat = extract_archive();
  race(state, {std::string(KESTEL_BIN) + "/kestel-convert", "extract", dat, "-o", "@OUT"},
       {fo2dat, "-x", "-f", dat, "-C", "@OUT"}, false, 1.5);
}
BENCHMARK(BM_ExtractAgainstFo2dat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OstrakAgainstDatUnpacker(benchmark::State& state) {
  const std::string unpacker = peer("KESTEL_DAT_UNPACKER");
  if (unpacker.empty()) return state.SkipWithError("KESTEL_DAT_UNPACKER names no dat-unpacker program");
  const std::string& dat = extract_archive();
  race(state, {std::string(KESTEL_BIN) + "/Ostrak", std::string(KESTEL_BIN) + "/falldat" + kestel::library_suffix(), "x", dat,
        "@" + work_dir() + "/master.lst"},
       {unpacker, "-q", "-s", dat, "-d", "@OUT"}, true, 1.0);
}
BENCHMARK(BM_OstrakAgainstDatUnpacker)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_InfoDatAgainstPak(benchmark::State& state) {
  std::vector<WriteMember> dat_members;
  std::vector<kestel::samples::Member> pak_members;
  for (int i = 0; i < 100000; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "maps/m%02d/t%06d.txt", i % 97, i);
    pak_members.push_back({name, {uint8_t(i)}});
    std::string dat_name = name;
    std::replace(dat_name.begin(), dat_name.end(), '/', '\\');
    dat_members.emplace_back(dat_name, std::vector<uint8_t>{uint8_t(i)}, false);
  }
  const std::string dat = work_dir() + "/many.dat", pak = work_dir() + "/many.pak";
  const auto d = kestel::falldat::write_dat2(dat_members);
  const auto p = kestel::samples::pak(pak_members);
  if (!kestel::write_file_replacing(dat, d.data(), d.size()) || !kestel::write_file_replacing(pak, p.data(), p.size()))
    return state.SkipWithError("no room for the archives");
  const std::string convert = std::string(KESTEL_BIN) + "/kestel-convert";
  race(state, {convert, "info", dat}, {convert, "info", pak}, false, 3);
}
BENCHMARK(BM_InfoDatAgainstPak)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
