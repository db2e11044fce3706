// The DAT module against its baselines, both arms timed in the same run: listing a DAT2 of
// 100,000 members against one buffered read of its directory (goal: 3 times at most), and
// extracting 100 MB of compressed members through Extract against zlib inflating the same
// streams alone (goal: 1.5 times at most).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/falldat/dat_layout.h"
#include "testing/dat_writer.h"
#include "files/save.h"
#include "plugin_api/kestel_archive.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/library.h"
#include "testing/archive_module.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestel::falldat::WriteMember;

// Loaded on the first call and kept until the process ends, so the entry points stay valid between
// benchmarks. That first call includes the loading, and it falls inside a timed stretch.
const kestel::archive::ModuleEntries& module() {
  static const kestel::archive::ArchiveModule m =
      kestel::test::load_archive_module(std::string(KESTEL_BIN) + "/falldat" + kestel::library_suffix());
  return m.entries();
}

// Scratch folder for the archives, removed when the run ends.
const std::string& work_dir() {
  // Made on first use and shared by both benchmarks; without a folder there is nothing to measure,
  // so the run stops.
  static const TempDir scratch("bench-falldat-");
  if (scratch.path().empty()) std::exit(1);
  return scratch.path();
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// This thread's processor time: on a busy machine the wall clock also counts waiting.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr uint32_t kMembers = 100000;

// One byte for each member, stored uncompressed, so that the directory makes up nearly the whole
// file and listing it is what gets timed.
std::string write_listing_archive() {
  std::vector<WriteMember> members;
  members.reserve(kMembers);
  char name[64];
  for (uint32_t i = 0; i < kMembers; ++i) {
    // Member 100 becomes hmjmps03_000100.frm: the running number keeps names unique, while the
    // remainder of 97 varies the part before it.
    snprintf(name, sizeof name, "art\\critters\\hmjmps%02u_%06u.frm", i % 97, i);
    members.emplace_back(name, std::vector<uint8_t>{uint8_t(i)}, false);
  }
  const std::vector<uint8_t> bytes = kestel::falldat::write_dat2(members);
  const std::string path = work_dir() + "/list.dat";
  if (!kestel::write_file_replacing(path, bytes.data(), bytes.size())) std::exit(1);
  return path;
}

// Baseline: the directory read once through a buffered stream, each entry's fields taken out.
uint64_t read_directory(const std::string& path, ArcItem& item) {
  using namespace kestel::falldat::dat2;
  FILE* f = fopen(path.c_str(), "rb");
  uint8_t footer[kFooterSize];
  if (!f || fseek(f, -long(kFooterSize), SEEK_END) != 0 || fread(footer, 1, kFooterSize, f) != kFooterSize) std::exit(1);
  const kestel::ByteView ft(footer, kFooterSize);
  // The directory ends where the footer begins, so its start is the archive size less the footer
  // and less its own size: a directory of 300 bytes starts 300 bytes before the footer.
  fseek(f, long(ft.u32le(kFooterArchiveSize) - kFooterSize - ft.u32le(kFooterDirectorySize)), SEEK_SET);
  uint8_t word[4], tail[kEntryTail];
  if (fread(word, 1, 4, f) != 4) std::exit(1);
  const uint32_t count = kestel::ByteView(word, 4).u32le(0);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (fread(word, 1, 4, f) != 4) std::exit(1);
    const uint32_t n = kestel::ByteView(word, 4).u32le(0);
    // The length is checked before the read, leaving room for the zero written after the name.
    if (n >= sizeof item.Name || fread(item.Name, 1, n, f) != n || fread(tail, 1, kEntryTail, f) != kEntryTail) std::exit(1);
    item.Name[n] = 0;
    const kestel::ByteView t(tail, kEntryTail);
    item.Length = t.u32le(kEntryUnpacked);
    item.DataPosition = int32_t(t.u32le(kEntryOffset));
    // Uses length, position and name of each entry, so the work of taking them out has a visible
    // result. The module's arm adds up the same three.
    total += item.Length + uint32_t(item.DataPosition) + uint8_t(item.Name[n - 1]);
  }
  fclose(f);
  return total;
}

// The time covers recognising, opening, listing and closing, while the baseline opens the file and
// reads the directory only.
uint64_t list_through_module(const std::string& path, ArcItem& item) {
  const kestel::archive::ModuleEntries& m = module();
  int32_t format = -1;
  if (m.is_archive(path.c_str(), nullptr, 0) != 1 || m.open_archive(path.c_str(), &format) != 1) std::exit(1);
  uint64_t total = 0;
  uint32_t n = 0;
  while (m.get_arc_item(&item, nullptr) == ARC_ITEM_OK) {
    total += item.Length + uint32_t(item.DataPosition) + uint8_t(item.Name[strlen(item.Name) - 1]);
    ++n;
  }
  m.close_archive(nullptr);
  // A listing that broke off early would look fast, so a wrong count ends the run instead of
  // giving a figure.
  if (n != kMembers) std::exit(1);
  return total;
}

void BM_Dat2ListAgainstDirectoryRead(benchmark::State& state) {
  const std::string path = write_listing_archive();
  ArcItem item{};
  double module_time = 0, baseline_time = 0;
  for (auto _ : state) {
    // The arms in turns, so that both meet the same state of the machine.
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read_directory(path, item));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(list_through_module(path, item));
    const auto t2 = Clock::now();
    baseline_time += seconds(t0, t1);
    module_time += seconds(t1, t2);
    // Only the module's arm is reported as the benchmark's time; the baseline shows up through the
    // ratio alone.
    state.SetIterationTime(seconds(t1, t2));
  }
  // Formed from the sums over all iterations, so one slow round weighs by its time. 30 ms against
  // 12 ms would give 2.5. The goal is printed beside it and not enforced.
  state.counters["ratio"] = module_time / baseline_time;
  state.counters["goal"] = 3;
  state.counters["members"] = kMembers;
}
BENCHMARK(BM_Dat2ListAgainstDirectoryRead)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr size_t kMemberSize = 1 << 20;
constexpr size_t kExtractMembers = 100;  // 100 MB unpacked

// Text of words, which deflate takes to about a third, as game data such as scripts and
// pictures with runs compress.
std::vector<uint8_t> text_member(uint32_t seed) {
  static const char* const kWords[] = {"the ", "vault ", "dweller ", "water ", "chip ", "of ", "brotherhood ",
                                       "steel ", "1, ", "27 ", "\n", "radscorpion ", "molerat ", "NCR "};
  std::vector<uint8_t> out;
  out.reserve(kMemberSize);
  while (out.size() < kMemberSize) {
    // A linear congruential step that wraps at 32 bits: the same seed gives the same member on
    // every run. The choices below take higher bits, as the lowest bits of such a generator repeat
    // after a short cycle.
    seed = seed * 1103515245u + 12345u;
    const char* w = kWords[(seed >> 16) % 14];
    out.insert(out.end(), w, w + strlen(w));
    // After about one word in five a capital letter is put in, which breaks up the repeats that
    // deflate would otherwise find.
    if ((seed >> 8) % 5 == 0) out.push_back(uint8_t('A' + (seed >> 20) % 26));
  }
  // The last word can run past the end; the cut gives each member exactly the size that the
  // baseline checks for.
  out.resize(kMemberSize);
  return out;
}

// The streams are the same compressed bytes that go into the archive, so both arms inflate
// identical input.
struct ExtractFixture {
  std::string path;
  std::vector<std::vector<uint8_t>> streams;
  std::vector<std::string> names;
};

// Built once, on the first call, which comes before the timed loop.
const ExtractFixture& extract_fixture() {
  static const ExtractFixture f = [] {
    ExtractFixture x;
    std::vector<WriteMember> members;
    for (size_t i = 0; i < kExtractMembers; ++i) {
      std::vector<uint8_t> data = text_member(uint32_t(i));
      // Goes in as the room available, by zlib's worst-case bound, and comes back from compress2
      // as the length used, to which packed is then cut.
      uLongf n = compressBound(uLong(data.size()));
      std::vector<uint8_t> packed(n);
      compress2(packed.data(), &n, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION);
      packed.resize(n);
      // Copied here because packed itself is moved into the archive's member two lines below.
      x.streams.push_back(packed);
      x.names.push_back("text\\english\\dialog\\member" + std::to_string(i) + ".msg");
      members.emplace_back(x.names.back(), std::move(data), true, std::move(packed));
    }
    const std::vector<uint8_t> bytes = kestel::falldat::write_dat2(members);
    x.path = work_dir() + "/extract.dat";
    if (!kestel::write_file_replacing(x.path, bytes.data(), bytes.size())) std::exit(1);
    return x;
  }();
  return f;
}

// Baseline: each stream inflated from memory into a buffer of its size.
void inflate_alone(const ExtractFixture& f, std::vector<uint8_t>& out) {
  for (const std::vector<uint8_t>& s : f.streams) {
    // The caller keeps the buffer across rounds, so only the first stream pays for the allocation.
    out.resize(kMemberSize);
    uLongf n = uLongf(out.size());
    // n starts as the buffer's size and returns the bytes produced; a short or damaged stream ends
    // the run.
    if (uncompress(out.data(), &n, s.data(), uLong(s.size())) != Z_OK || n != kMemberSize) std::exit(1);
    benchmark::DoNotOptimize(out.data());
  }
}

void extract_through_module(const ExtractFixture& f, const std::string& out_dir) {
  const kestel::archive::ModuleEntries& m = module();
  int32_t format = -1;
  if (m.is_archive(f.path.c_str(), nullptr, 0) != 1 || m.open_archive(f.path.c_str(), &format) != 1) std::exit(1);
  ArcItem item{};
  // Each member is extracted right after it is listed, before the next is fetched. Files are named
  // by number, so the folders in the members' names need not exist in out_dir.
  for (size_t i = 0; m.get_arc_item(&item, nullptr) == ARC_ITEM_OK; ++i)
    if (m.extract((out_dir + "/" + std::to_string(i)).c_str(), item.Name) != 0) std::exit(1);
  m.close_archive(nullptr);
}

void BM_Dat2ExtractAgainstInflate(benchmark::State& state) {
  const ExtractFixture& f = extract_fixture();
  std::vector<uint8_t> buffer;
  double module_time = 0, baseline_time = 0, module_cpu = 0, baseline_cpu = 0;
  int round = 0;
  for (auto _ : state) {
    // A new folder for each round, so files are always created and never overwritten.
    const std::string out_dir = work_dir() + "/out" + std::to_string(round++);
    std::filesystem::create_directory(out_dir);
    // The processor clock is read outside the wall clock at the start and after it at each later
    // mark, and c1 and t1 each serve as the end of one arm and the start of the next.
    const double c0 = cpu_now();
    const auto t0 = Clock::now();
    inflate_alone(f, buffer);
    const auto t1 = Clock::now();
    const double c1 = cpu_now();
    extract_through_module(f, out_dir);
    const auto t2 = Clock::now();
    const double c2 = cpu_now();
    baseline_time += seconds(t0, t1);
    module_time += seconds(t1, t2);
    baseline_cpu += c1 - c0;
    module_cpu += c2 - c1;
    state.SetIterationTime(seconds(t1, t2));
    // Deleting the extracted files belongs to neither arm. It happens each round so that the
    // folders do not pile up on the disk.
    state.PauseTiming();
    std::filesystem::remove_all(out_dir);
    state.ResumeTiming();
  }
  state.counters["ratio"] = module_time / baseline_time;
  // Counts this thread only: time spent waiting for the disk is left out, and so would be work
  // done on other threads.
  state.counters["cpu_ratio"] = module_cpu / baseline_cpu;
  state.counters["goal"] = 1.5;
  // Counted in millions of bytes: 100 members of 1048576 bytes show as 104.8576.
  state.counters["MB"] = double(kMemberSize * kExtractMembers) / 1e6;
}
// The count is fixed at four because each round writes the full 100 MB to disk.
BENCHMARK(BM_Dat2ExtractAgainstInflate)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
