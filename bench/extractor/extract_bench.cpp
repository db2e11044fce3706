// Extracting 2,000 members (200 MB) of a WAD through Ostrak and the resource module, against
// GNU tar extracting a tar of the same members, both from archives in the page cache: into
// fresh directories, and again over the files of a previous extraction (which both replace by
// removing the old name and creating the file anew). And selecting 100,000 members by a list
// naming each, against the same by "*". Each iteration runs both arms, one after the other;
// the iteration time is Ostrak's (or the full list's), the counters give the baseline's time,
// the ratio and the goal it is held to.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/save.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace fs = std::filesystem;
using namespace kestel;

namespace {

constexpr int kMembers = 2000;
constexpr size_t kMemberSize = 100000;
constexpr int kListMembers = 100000;
constexpr size_t kListMemberSize = 16;

// Runs a program with its output thrown away; true when it exits with 0.
bool run(const std::vector<std::string>& args, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Setup {
  std::string root, module, wad, tar, list, full_list;
  std::string error;

  // with_tar: also a tar of the same members; with_list: a list file naming every member.
  Setup(int count, size_t size, bool with_tar, bool with_list) {
    std::string resource = std::string(KESTEL_BIN) + "/resource.so";
    if (!file_exists(resource)) {
      error = "resource module not built";
      return;
    }
    // TMPDIR picks the file system measured.
    std::string pattern = (fs::temp_directory_path() / "kestel-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directory(root + "/mod");
    module = root + "/mod/resource.so";
    fs::create_symlink(resource, module);
    const char ini[] = "[PWAD]\nHeader=I4C4FP4\nHeaderPos=0\nID=50 57 41 44\nFatRecord=D4L4N8\n";
    write_file_replacing(root + "/mod/resource.ini", ini, sizeof ini - 1);
    list = root + "/all.lst";
    write_file_replacing(list, "", 0);
    std::string names;

    // The members as files (for tar) and as one WAD: header, data, directory at the end.
    std::string members = root + "/members";
    fs::create_directory(members);
    std::vector<uint8_t> wad(12 + size_t(count) * size + size_t(count) * 16);
    std::memcpy(wad.data(), "PWAD", 4);
    put_u32le(wad.data() + 4, count);
    put_u32le(wad.data() + 8, uint32_t(12 + size_t(count) * size));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < count; ++i) {
      size_t at = 12 + size_t(i) * size;
      for (size_t j = 0; j < size; j += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(wad.data() + at + j, &x, std::min<size_t>(8, size - j));
      }
      char name[16];
      std::snprintf(name, sizeof name, "M%07d", i);
      uint8_t* entry = wad.data() + 12 + size_t(count) * size + size_t(i) * 16;
      put_u32le(entry, uint32_t(at));
      put_u32le(entry + 4, uint32_t(size));
      std::memcpy(entry + 8, name, 8);
      if (with_tar) write_file_replacing(members + "/" + name, wad.data() + at, size, Durability::Unsynced);
      if (with_list) names += std::string(name) + "\r\n";
    }
    wad_path(wad);
    if (with_list) {
      full_list = root + "/full.lst";
      write_file_replacing(full_list, names.data(), names.size());
    }
    tar = root + "/members.tar";
    if (with_tar && !run({"tar", "-cf", tar, "."}, members)) error = "tar -c failed";
    fs::remove_all(members);
  }

  void wad_path(const std::vector<uint8_t>& bytes) {
    wad = root + "/members.wad";
    write_file_replacing(wad, bytes.data(), bytes.size());
  }

  ~Setup() {
    if (!root.empty()) fs::remove_all(root);
  }
};

// fresh: into an empty directory; otherwise over what it holds.
double timed(const std::vector<std::string>& args, const std::string& cwd, bool& ok, bool fresh = true) {
  if (fresh) {
    fs::remove_all(cwd);
    fs::create_directory(cwd);
  }
  sync();
  auto start = std::chrono::steady_clock::now();
  ok = run(args, cwd) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Setup& members_setup() {
  static Setup setup(kMembers, kMemberSize, true, false);
  return setup;
}

void BM_OstrakVsTar(benchmark::State& state) {
  Setup& setup = members_setup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const std::string ostrak = std::string(KESTEL_BIN) + "/Ostrak";
  const std::string out = setup.root + "/out";
  bool ok = true;
  // Once each beforehand, so that both archives are in the page cache.
  timed({ostrak, setup.module, "x", setup.wad, "@" + setup.list}, out, ok);
  timed({"tar", "-xf", setup.tar}, out, ok);
  double ostrak_total = 0, tar_total = 0;
  for (auto _ : state) {
    double o = timed({ostrak, setup.module, "x", setup.wad, "@" + setup.list}, out, ok);
    double t = timed({"tar", "-xf", setup.tar}, out, ok);
    state.SetIterationTime(o);
    ostrak_total += o;
    tar_total += t;
  }
  if (!ok || fs::file_size(out + "/M0001999") != kMemberSize) state.SkipWithError("an extraction failed");
  fs::remove_all(out);
  state.counters["ostrak_ms"] = 1000 * ostrak_total / double(state.iterations());
  state.counters["tar_ms"] = 1000 * tar_total / double(state.iterations());
  state.counters["ratio"] = ostrak_total / tar_total;
  state.counters["goal_max"] = 1.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * kMembers * int64_t(kMemberSize));
}
BENCHMARK(BM_OstrakVsTar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both over the members a previous run of their own left: files that hold data, which a
// truncation would make the file system flush.
void BM_OstrakVsTarOverExisting(benchmark::State& state) {
  Setup& setup = members_setup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const std::string ostrak = std::string(KESTEL_BIN) + "/Ostrak";
  const std::vector<std::string> ostrak_x = {ostrak, setup.module, "x", setup.wad, "@" + setup.list};
  const std::vector<std::string> tar_x = {"tar", "-xf", setup.tar};
  const std::string out = setup.root + "/over";
  bool ok = true;
  double ostrak_total = 0, tar_total = 0;
  for (auto _ : state) {
    timed(ostrak_x, out, ok);
    double o = timed(ostrak_x, out, ok, false);
    timed(tar_x, out, ok);
    double t = timed(tar_x, out, ok, false);
    state.SetIterationTime(o);
    ostrak_total += o;
    tar_total += t;
  }
  if (!ok || fs::file_size(out + "/M0001999") != kMemberSize) state.SkipWithError("an extraction failed");
  fs::remove_all(out);
  state.counters["tar_ms"] = 1000 * tar_total / double(state.iterations());
  state.counters["ratio"] = ostrak_total / tar_total;
  state.counters["goal_max"] = 1.2;
}
BENCHMARK(BM_OstrakVsTarOverExisting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// 100,000 members selected by a list naming each (as a file manager hands them over) against
// the same members by "*": the list is indexed once, so the two differ by its reading only.
void BM_ListOfEveryNameVsStar(benchmark::State& state) {
  static Setup setup(kListMembers, kListMemberSize, false, true);
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const std::string ostrak = std::string(KESTEL_BIN) + "/Ostrak";
  const std::string star = setup.root + "/star.lst";
  write_file_replacing(star, "*", 1);
  const std::string out = setup.root + "/listed";
  bool ok = true;
  timed({ostrak, setup.module, "x", setup.wad, "@" + star}, out, ok);
  double full_total = 0, star_total = 0;
  for (auto _ : state) {
    double f = timed({ostrak, setup.module, "x", setup.wad, "@" + setup.full_list}, out, ok);
    double s = timed({ostrak, setup.module, "x", setup.wad, "@" + star}, out, ok);
    state.SetIterationTime(f);
    full_total += f;
    star_total += s;
  }
  if (!ok || fs::file_size(out + "/M0099999") != kListMemberSize) state.SkipWithError("an extraction failed");
  fs::remove_all(out);
  state.counters["star_ms"] = 1000 * star_total / double(state.iterations());
  state.counters["ratio"] = full_total / star_total;
  state.counters["goal_max"] = 1.5;
}
BENCHMARK(BM_ListOfEveryNameVsStar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
