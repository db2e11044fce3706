// kestel-convert's costs, each a ratio against a baseline measured in the same run, with the
// goal beside it:
// - BM_Start: `kestel-convert --help` against `Ostrak` with no arguments (goal_max 1.5); and
//   the export of one small FRM, in milliseconds (frm_ms).
// - BM_ExportWorkers: 1,000 sample pictures exported with -j 1 and -j 4, each into a fresh
//   folder; speedup = -j 1 time / -j 4 time (goal_min 3).
// - BM_BigPictureWorkers: the corpus's BLOCKFONT2 (7,108 pages) with -j 1 and -j 4 (goal_min 2.5).
// - Beside both, the same files made by one and by four threads in one folder: the kernel
//   creates a folder's files one at a time, so ceiling = -j 1 time / four threads' time is the
//   most any -j 4 can gain over that -j 1 on this disk.
// - BM_FileFloor: a fresh export of a 10,000-page STI against creating and writing as many
//   files of the same sizes in a fresh folder (goal_max 2).
// - BM_PageCost: per page, the whole export path (open, row check, render, PNG encoding,
//   writing) against the plug-in's decode alone (OpenPage and GetLine of every row).
// - BM_ArchiveOneStep: every STI member of a 100 MB WAD exported in one step, against Ostrak x
//   of the archive followed by an export of the extracted folder; ratio = one step / two steps.
// - BM_ExportOverExisting: the same 1,000 pictures exported with --force over the outputs of a
//   previous export, against a fresh export; ratio = over existing / fresh. Beside it tar's
//   ratio for the same files (tar -xf over them / into an empty folder): what replacing a
//   file costs on this disk.
// - BM_SizeClaims: the time kestel-convert takes on small files that claim huge pages.
// Each reports the best of its runs, the two arms taken in turns.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/save.h"
#include "platform/file.h"
#include "tools/convert/convert.h"
#include "tools/convert/edit.h"
#include "tools/samples/drawing.h"
#include "tools/samples/writers.h"
#include "testing/fixtures/sti.h"
#include "bench/support/programs.h"

namespace {

using namespace kestel;
using namespace kestel::samples;
using kestel::bench::best_in_turns;
using kestel::bench::seconds_of;
namespace fs = std::filesystem;

const std::string kBin = KESTEL_BIN;

png::Image drawn(int w, int h, int frame) {
  png::Image image;
  image.allocate(w, h, png::Layout::Rgba);
  const std::vector<Ink> inks = draw(w, h, frame);
  const png::Colour colours[] = {{0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {24, 24, 24, 255}};
  for (size_t i = 0; i < inks.size(); ++i) {
    const png::Colour c = colours[int(inks[i])];
    std::memcpy(image.pixels.data() + 4 * i, &c, 4);
  }
  return image;
}

Bytes make_sti(const PicPlugins& plugins, const std::vector<png::Image>& pages) {
  PictureSession picture(&plugins);
  if (picture.create("*.sti", 1, "bench.sti")) return {};
  for (const png::Image& page : pages)
    if (picture.insertImage(page, {})) return {};
  picture.discardChanges();
  const ByteView bytes = picture.bytes();
  return Bytes(bytes.data(), bytes.data() + bytes.size());
}

struct Workspace {
  fs::path root = fs::temp_directory_path() / ("kestel-bench-convert-" + std::to_string(::getpid()));
  PicPlugins plugins{kBin + "/Formats/"};
  Workspace() { fs::create_directories(root); }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // 1,000 pictures: multi-page STI, R16, Gangsters, FRM and RIX in turn.
  fs::path folder() {
    const fs::path dir = root / "pictures";
    if (fs::exists(dir)) return dir;
    fs::create_directories(dir);
    const Bytes sti = make_sti(plugins, {drawn(64, 48, 0), drawn(64, 48, 1), drawn(64, 48, 2), drawn(64, 48, 3)});
    std::vector<uint16_t> words;
    for (Ink ink : draw(64, 48, 0)) words.push_back(ink == Ink::Hole ? uint16_t(31 | 31 << 10) : uint16_t(int(ink) * 0x1234 & 0x7FFF));
    const Bytes r = r16(64, 48, words, {31, 0, 31});
    std::vector<IndexedFrame> frames;
    for (int k = 0; k < 4; ++k) {
      IndexedFrame f{48, 40, {}};
      for (Ink ink : draw(48, 40, k)) f.pixels.push_back(uint8_t(int(ink) * 40));
      frames.push_back(f);
    }
    const Bytes spr = gangsters_sprite(frames), fr = frm(frames);
    Palette64 palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7 % 64);
    const Bytes rx = rix(frames[0], palette);
    const std::pair<const char*, const Bytes*> kinds[] = {{".sti", &sti}, {".r16", &r}, {".spr", &spr}, {".frm", &fr}, {".rix", &rx}};
    for (int i = 0; i < 1000; ++i) {
      const auto& [ext, bytes] = kinds[i % 5];
      char name[32];
      std::snprintf(name, sizeof name, "p%d%s", i, ext);
      write_file_replacing((dir / name).string(), bytes->data(), bytes->size());
    }
    return dir;
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// Seconds to create and write files of these sizes in a fresh folder, by writers threads
// taking every writers-th file; -1 when one fails.
double create_files(const fs::path& dir, const std::vector<size_t>& sizes, int writers) {
  fs::remove_all(dir);
  const std::vector<uint8_t> block(sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()), 0x5A);
  const auto t0 = std::chrono::steady_clock::now();
  fs::create_directories(dir);
  std::vector<int> failed(size_t(writers), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = size_t(t); i < sizes.size(); i += size_t(writers)) {
        const std::string path = (dir / ("f" + std::to_string(i) + ".png")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::write(fd, block.data(), sizes[i]) == ssize_t(sizes[i]);
        if (fd >= 0) ::close(fd);
        if (!ok) failed[size_t(t)] = 1;
      }
    });
  for (std::thread& t : threads) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return std::count(failed.begin(), failed.end(), 1) ? -1.0 : s;
}

std::vector<size_t> file_sizes(const fs::path& dir) {
  std::vector<size_t> sizes;
  for (const auto& e : fs::directory_iterator(dir)) sizes.push_back(size_t(e.file_size()));
  return sizes;
}

// The files an export wrote, made again by one and by four threads in one folder: the -j 4
// export cannot take less than the four threads do (the kernel makes a folder's files one at
// a time), so ceiling = the export's -j 1 time / theirs.
void folder_ceiling(benchmark::State& state, const fs::path& exported, double j1) {
  const std::vector<size_t> sizes = file_sizes(exported);
  const fs::path floor = exported.string() + "-floor";
  double one = 1e9, four = 1e9;
  for (int turn = 0; turn < 4; ++turn) {
    one = std::min(one, create_files(floor, sizes, 1));
    four = std::min(four, create_files(floor, sizes, 4));
  }
  fs::remove_all(floor);
  state.counters["files"] = double(sizes.size());
  state.counters["floor_1_s"] = one;
  state.counters["floor_4_s"] = four;
  state.counters["ceiling"] = four > 0 ? j1 / four : 0;
}

void BM_ExportWorkers(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path dir = w.folder();
  const std::string tool = kBin + "/kestel-convert";
  auto run = [&](const char* jobs) {
    // Each run writes into a folder of its own that does not exist yet, as a first export does:
    // replacing earlier outputs costs more and would weigh on whichever arm met them.
    const fs::path out = w.root / (std::string("out") + jobs);
    fs::remove_all(out);
    return seconds_of({tool, "export", dir.string(), "-o", out.string(), "--force", "-j", jobs});
  };
  const auto [one, four] = best_in_turns(state, [&] { return run("1"); }, [&] { return run("4"); });
  state.counters["j1_s"] = one;
  state.counters["j4_s"] = four;
  state.counters["speedup"] = four > 0 ? one / four : 0;
  state.counters["goal_min"] = 3;
  state.counters["pictures"] = 1000;
  folder_ceiling(state, w.root / "out1", one);
}
BENCHMARK(BM_ExportWorkers)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

std::string corpus_file(const char* relative) {
  const char* env = std::getenv("KESTEL_CORPUS");
  const fs::path path = fs::path(env && *env ? env : KESTEL_CORPUS_DIR) / relative;
  return fs::exists(path) ? path.string() : std::string();
}

void BM_Start(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string tool = kBin + "/kestel-convert", ostrak = kBin + "/Ostrak";
  // Ostrak with no arguments prints its usage and exits with a code of its own.
  auto ostrak_start = [&] { return seconds_of({ostrak}, "", true); };
  const auto [help, bare] = best_in_turns(state, [&] { return seconds_of({tool, "--help"}); }, ostrak_start);
  state.counters["help_ms"] = help * 1e3;
  state.counters["ostrak_ms"] = bare * 1e3;
  state.counters["ratio"] = bare > 0 ? help / bare : 0;
  state.counters["goal_max"] = 1.5;
  // One small FRM exported, from the start of the program to its end.
  std::string frm = corpus_file("frm/chadn.frm");
  if (frm.empty()) {
    std::vector<IndexedFrame> frames = {{29, 29, std::vector<uint8_t>(29 * 29, 3)}};
    const Bytes bytes = samples::frm(frames);
    frm = (w.root / "small.frm").string();
    write_file_replacing(frm, bytes.data(), bytes.size());
  }
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    fs::remove_all(w.root / "frm");
    const double s = seconds_of({tool, "export", frm, "-o", (w.root / "frm").string()});
    if (s >= 0) best = std::min(best, s);
  }
  state.counters["frm_ms"] = best * 1e3;
}
BENCHMARK(BM_Start)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_BigPictureWorkers(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string sti = corpus_file("sti/BLOCKFONT2.sti");
  if (sti.empty()) {
    state.SkipWithError("no corpus (KESTEL_CORPUS)");
    return;
  }
  const std::string tool = kBin + "/kestel-convert";
  auto run = [&](const char* jobs) {
    const fs::path out = w.root / (std::string("big") + jobs);
    fs::remove_all(out);
    return seconds_of({tool, "export", sti, "-o", out.string(), "-j", jobs});
  };
  const auto [one, four] = best_in_turns(state, [&] { return run("1"); }, [&] { return run("4"); });
  state.counters["j1_s"] = one;
  state.counters["j4_s"] = four;
  state.counters["speedup"] = four > 0 ? one / four : 0;
  state.counters["goal_min"] = 2.5;
  folder_ceiling(state, w.root / "big1", one);
}
BENCHMARK(BM_BigPictureWorkers)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// An 8-bit STI of 10,000 pages of 16 x 12 pixels, each row a literal run.
Bytes many_page_sti() {
  std::vector<jagtest::Page> pages;
  for (int k = 0; k < 10000; ++k) {
    jagtest::Page p{16, 12, 0, 0, {}};
    for (int y = 0; y < 12; ++y) {
      p.data.push_back(16);
      for (int x = 0; x < 16; ++x) p.data.push_back(uint8_t(1 + (x * 7 + y * 3 + k) % 200));
      p.data.push_back(0);
    }
    pages.push_back(std::move(p));
  }
  return jagtest::sti8(jagtest::ramp_palette(), pages);
}

void BM_FileFloor(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path sti = w.root / "many.sti";
  if (!fs::exists(sti)) {
    const Bytes bytes = many_page_sti();
    write_file_replacing(sti.string(), bytes.data(), bytes.size());
  }
  const std::string tool = kBin + "/kestel-convert";
  auto export_run = [&] {
    fs::remove_all(w.root / "many");
    // One worker: the floor is one process creating files one after another.
    return seconds_of({tool, "export", sti.string(), "-o", (w.root / "many").string(), "-j", "1"});
  };
  if (export_run() < 0) {
    state.SkipWithError("the export failed");
    return;
  }
  const std::vector<size_t> sizes = file_sizes(w.root / "many");
  const auto [exported, floor] =
      best_in_turns(state, export_run, [&] { return create_files(w.root / "floor", sizes, 1); });
  state.counters["export_s"] = exported;
  state.counters["floor_s"] = floor;
  state.counters["ratio"] = floor > 0 ? exported / floor : 0;
  state.counters["goal_max"] = 2;
  state.counters["us_per_page"] = exported * 1e6 / double(sizes.size());
}
BENCHMARK(BM_FileFloor)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_PageCost(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path dir = w.folder();
  convert::Host host(kBin + "/Formats/", {});
  convert::Inputs inputs = convert::gather(host, {dir.string()}, {});
  convert::ExportOptions options;
  options.out_dir = (w.root / "page-cost").string();
  options.force = true;
  std::vector<uint8_t> row(64 * 3 + 16);
  double decode = 0, full = 0;
  size_t pages = 0;
  for (auto _ : state) {
    pages = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const convert::Item& item : inputs.items) {
      convert::OpenedPicture picture;
      std::string error;
      if (item.kind != convert::Item::Kind::Picture || !picture.open(host, inputs, item, error)) continue;
      for (int32_t page = 0; page < picture.info().PageCount; ++page, ++pages) {
        PageInfo info{};
        host.plugins.OpenPage(picture.plugin(), page, &info);
        if (row.size() < size_t(info.Width) * 3) row.resize(size_t(info.Width) * 3);
        for (int32_t y = 0; y < info.Height; ++y) host.plugins.GetLine(picture.plugin(), row.data(), info.Width);
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    for (const convert::Item& item : inputs.items)
      if (item.kind == convert::Item::Kind::Picture) convert::export_picture(host, inputs, item, options, {convert::report, convert::report_line});
    auto t2 = std::chrono::steady_clock::now();
    decode = std::chrono::duration<double>(t1 - t0).count();
    full = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(decode + full);
  }
  state.counters["pages"] = double(pages);
  state.counters["decode_us_per_page"] = pages ? decode * 1e6 / double(pages) : 0;
  state.counters["export_us_per_page"] = pages ? full * 1e6 / double(pages) : 0;
  state.counters["ratio"] = decode > 0 ? full / decode : 0;
}
BENCHMARK(BM_PageCost)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ArchiveOneStep(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path wad_path = w.root / "big.wad";
  if (!fs::exists(wad_path)) {
    // One noisy 224x224 page encodes to about 50 KB, so 2,000 members make about 100 MB.
    std::mt19937 random(7);
    png::Image noise;
    noise.allocate(224, 224, png::Layout::Rgba);
    for (size_t i = 0; i < size_t(224 * 224); ++i) {
      const int c = int(random() % 200) + 20;
      const png::Colour colour{uint8_t(c), uint8_t(255 - c), uint8_t((c * 3) & 0xFF), 255};
      std::memcpy(noise.pixels.data() + 4 * i, &colour, 4);
    }
    const Bytes sti = make_sti(w.plugins, {noise});
    std::vector<Member> members;
    for (int i = 0; i < 2000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.STI", i);
      members.push_back({name, sti});
    }
    const Bytes archive = wad(members);
    write_file_replacing(wad_path.string(), archive.data(), archive.size());
    write_file_replacing((w.root / "all.lst").string(), "M\n", 2);
    state.counters["archive_mb"] = double(archive.size()) / 1e6;
  }
  const std::string tool = kBin + "/kestel-convert";
  const std::string jobs = std::to_string(state.range(0));
  std::string ostrak = kBin, module = kBin, list = "@";
  ostrak += "/Ostrak";
  module += "/resource.so";
  list += (w.root / "all.lst").string();
  // The best of the runs for each, taken in turns (first one step, then two, then the other way
  // round), so that neither order nor other load on the machine favours one.
  double one = 1e9, two = 1e9;
  int turn = 0;
  for (auto _ : state) {
    fs::remove_all(w.root / "one");
    fs::remove_all(w.root / "extracted");
    fs::remove_all(w.root / "two");
    fs::create_directories(w.root / "extracted");
    auto one_step = [&] { return seconds_of({tool, "export", wad_path.string(), "-o", (w.root / "one").string(), "-j", jobs}); };
    auto two_steps = [&] {
      const double x = seconds_of({ostrak, module, "x", wad_path.string(), list}, (w.root / "extracted").string());
      const double e = seconds_of({tool, "export", (w.root / "extracted").string(), "-o", (w.root / "two").string(), "-j", jobs});
      return x < 0 || e < 0 ? -1 : x + e;
    };
    double a = 0, b = 0;
    if (turn++ % 2 == 0) {
      a = one_step();
      b = two_steps();
    } else {
      b = two_steps();
      a = one_step();
    }
    if (a < 0 || b < 0) state.SkipWithError("a run failed");
    one = std::min(one, a);
    two = std::min(two, b);
    state.SetIterationTime(a + b);
  }
  state.counters["one_step_s"] = one;
  state.counters["two_steps_s"] = two;
  state.counters["ratio"] = two > 0 ? one / two : 0;
}
BENCHMARK(BM_ArchiveOneStep)->Arg(1)->Arg(4)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// --force replaces each existing output by removing its name and linking the new file in, so a
// page is written once, and no file holding data is truncated or renamed over.
void BM_ExportOverExisting(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path dir = w.folder();
  const std::string tool = kBin + "/kestel-convert";
  const fs::path fresh = w.root / "fresh", over = w.root / "over";
  auto run = [&](const fs::path& out) {
    return seconds_of({tool, "export", dir.string(), "-o", out.string(), "--force", "-j", "1"});
  };
  run(over);
  // tar over the same files, from an archive of them.
  const std::string tar = "/usr/bin/tar", archive = (w.root / "outputs.tar").string();
  const fs::path tar_fresh = w.root / "tar-fresh", tar_over = w.root / "tar-over";
  const bool with_tar = fs::exists(tar) && seconds_of({tar, "-cf", archive, "-C", over.string(), "."}) >= 0;
  auto untar = [&](const fs::path& out) {
    fs::create_directories(out);
    return seconds_of({tar, "-xf", archive, "-C", out.string()});
  };
  if (with_tar) untar(tar_over);
  double best_fresh = 1e9, best_over = 1e9, best_tar_fresh = 1e9, best_tar_over = 1e9;
  for (auto _ : state) {
    fs::remove_all(fresh);
    ::sync();
    const double a = run(fresh);
    ::sync();
    const double b = run(over);
    if (a < 0 || b < 0) state.SkipWithError("kestel-convert export failed");
    best_fresh = std::min(best_fresh, a);
    best_over = std::min(best_over, b);
    state.SetIterationTime(b);
    if (!with_tar) continue;
    fs::remove_all(tar_fresh);
    ::sync();
    best_tar_fresh = std::min(best_tar_fresh, untar(tar_fresh));
    ::sync();
    best_tar_over = std::min(best_tar_over, untar(tar_over));
  }
  state.counters["fresh_s"] = best_fresh;
  state.counters["over_s"] = best_over;
  state.counters["ratio"] = best_over / best_fresh;
  state.counters["goal_max"] = 1.2;
  if (with_tar && best_tar_fresh > 0) state.counters["tar_ratio"] = best_tar_over / best_tar_fresh;
}
BENCHMARK(BM_ExportOverExisting)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void put_u16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// An 8-bit STI whose page records all claim width x height at the start of its data.
Bytes claiming_sti8(int pages, int width, int height, const Bytes& data) {
  Bytes b(64 + 768 + 16 * size_t(pages), 0);
  std::memcpy(b.data(), "STCI", 4);
  b[16] = 40;
  put_u16(b, 28, pages);
  for (int i = 0; i < pages; ++i) {
    put_u16(b, 832 + 16 * size_t(i) + 12, height);
    put_u16(b, 832 + 16 * size_t(i) + 14, width);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The small files of the memory-claim tests, timed: each is refused or done in about the time
// of a small picture.
void BM_SizeClaims(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string tool = kBin + "/kestel-convert";
  const fs::path dir = w.root / "claims";
  fs::create_directories(dir);
  Bytes sti16(66, 0);
  std::memcpy(sti16.data(), "STCI", 4);
  sti16[16] = 4;
  put_u16(sti16, 20, 32767);
  put_u16(sti16, 22, 32767);
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    std::vector<std::string> args;
  } cases[] = {
      {"sti848_ms", "a.sti", claiming_sti8(1, 32767, 32767, {}), {"export", "-o", (dir / "a").string(), "--force"}},
      {"sti66_ms", "b.sti", sti16, {"export", "-o", (dir / "b").string(), "--force"}},
      {"sheet_ms", "c.sti", claiming_sti8(200, 32767, 250, Bytes(250 * 259, 0xFF)),
       {"export", "--sheet", "-o", (dir / "c").string(), "--force"}},
      {"frm76918_ms", "d.frm", frm(std::vector<IndexedFrame>(76918, IndexedFrame{1, 1, {7}})), {"info"}},
  };
  std::vector<double> best(std::size(cases), 1e9);
  for (auto _ : state) {
    double total = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const fs::path file = dir / cases[i].file;
      write_file_replacing(file.string(), cases[i].bytes.data(), cases[i].bytes.size(), Durability::Unsynced);
      std::vector<std::string> args = {tool, cases[i].args[0], file.string()};
      args.insert(args.end(), cases[i].args.begin() + 1, cases[i].args.end());
      // These end with exit code 1 (the page refused), which seconds_of reports as -1: time it here.
      const auto start = std::chrono::steady_clock::now();
      seconds_of(args);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best[i] = std::min(best[i], s);
      total += s;
    }
    state.SetIterationTime(total);
  }
  for (size_t i = 0; i < std::size(cases); ++i) state.counters[cases[i].name] = 1000 * best[i];
}
BENCHMARK(BM_SizeClaims)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
