// Recognition cost against the number of descriptions tried, listing through GetArcItem
// against one buffered sequential read of the same FAT bytes, and packing 100,000 small members
// against writing the same bytes to one file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/save.h"
#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/library.h"
#include "testing/archive_module.h"
#include "testing/temp_dir.h"

namespace {

const kestel::archive::ModuleEntries& module() {
  static const kestel::archive::ArchiveModule m =
      kestel::test::load_archive_module(std::string(KESTEL_BIN) + "/resource" + kestel::library_suffix());
  return m.entries();
}

// Scratch folder for the archives, removed when the run ends.
const std::string& work_dir() {
  static const TempDir scratch("bench-resource-");
  if (scratch.path().empty()) std::exit(1);
  return scratch.path();
}

// A WAD-like archive: "BWAD", count, directory position; 16-byte entries D4L4N8.
std::string write_wad(uint32_t members) {
  std::vector<uint8_t> b(12 + size_t(members) * 16);
  memcpy(b.data(), "BWAD", 4);
  kestel::put_u32le(&b[4], members);
  kestel::put_u32le(&b[8], 12);
  for (uint32_t i = 0; i < members; ++i) {
    uint8_t* e = &b[12 + size_t(i) * 16];
    // Positions count on from the end of the directory: with 100 members it ends at 12 + 1600 =
    // 1612, so member 0 is at 1612 and member 1 at 1622. No member data is written, so these
    // archives serve for listing, not for extraction.
    kestel::put_u32le(e, 12 + members * 16 + i * 10);
    kestel::put_u32le(e + 4, 10);
    // The letter, six digits and the terminating zero fill the 8-byte name field exactly; the
    // modulo keeps the number from growing to a seventh digit.
    snprintf(reinterpret_cast<char*>(e + 8), 8, "L%06u", i % 1000000);
  }
  std::string path = work_dir() + "/wad" + std::to_string(members);
  if (!kestel::write_file_replacing(path, b.data(), b.size())) std::exit(1);
  return path;
}

// Must agree with the layout in write_wad: position, length and name in each record. The ID line
// is added per section by write_descriptions.
const char* kWadDescription = "Header=I4C4FP4\nHeaderPos=0\nFatRecord=D4L4N8\nExtension=wad\n";

// sections descriptions: all but the last differ from the archive in their ID.
std::string write_descriptions(int sections) {
  std::string ini;
  char id[64];
  for (int i = 0; i < sections; ++i) {
    bool last = i == sections - 1;
    // The last section gets 42 57 41 44, the bytes of "BWAD". The others start with 10 to 3F, so
    // none can match; section 50, for example, gets 12 21 41 44.
    snprintf(id, sizeof id, "%02X %02X 41 44", last ? 0x42 : 0x10 + i % 0x30, last ? 0x57 : 0x20 + i / 0x30 % 0x30);
    ini += "; format " + std::to_string(i) + "\n[F" + std::to_string(i) + "]\nTypeName=Format " +
           std::to_string(i) + "\n" + kWadDescription + "ID=" + id + "\n";
  }
  std::string stem = work_dir() + "/desc" + std::to_string(sections);
  if (!kestel::write_file_replacing(stem + ".ini", ini.data(), ini.size())) std::exit(1);
  return stem + kestel::library_suffix();
}

void BM_IsArchive(benchmark::State& state) {
  const kestel::archive::ModuleEntries& m = module();
  const std::string archive = write_wad(100);
  m.load_format_module(write_descriptions(int(state.range(0))).c_str());
  for (auto _ : state) {
    if (m.is_archive(archive.c_str(), nullptr, 0) != 1) {
      state.SkipWithError("not recognised");
      break;
    }
    m.close_archive(nullptr);
  }
  state.counters["descriptions"] = double(state.range(0));
}
BENCHMARK(BM_IsArchive)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kMembers = 100000;

void BM_ListGetArcItem(benchmark::State& state) {
  const kestel::archive::ModuleEntries& m = module();
  const std::string archive = write_wad(kMembers);
  m.load_format_module(write_descriptions(1).c_str());
  if (m.is_archive(archive.c_str(), nullptr, 0) != 1) {
    state.SkipWithError("not recognised");
    return;
  }
  ArcItem item;
  int32_t format;
  for (auto _ : state) {
    m.open_archive(archive.c_str(), &format);
    uint64_t total = 0;
    uint32_t n = 0;
    while (m.get_arc_item(&item, nullptr) == ARC_ITEM_OK) {
      total += item.Length + uint32_t(item.DataPosition) + uint8_t(item.Name[1]);
      ++n;
    }
    if (n != kMembers) state.SkipWithError("short listing");
    benchmark::DoNotOptimize(total);
  }
  m.close_archive(nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_ListGetArcItem)->Unit(benchmark::kMillisecond);

// The same FAT read with one buffered loop: the same fields taken out of each record.
void BM_ListSequentialRead(benchmark::State& state) {
  const std::string archive = write_wad(kMembers);
  ArcItem item;
  for (auto _ : state) {
    FILE* f = fopen(archive.c_str(), "rb");
    uint8_t header[12], rec[16];
    if (!f || fread(header, 1, 12, f) != 12) std::exit(1);
    kestel::ByteView h(header, 12);
    uint32_t count = h.u32le(4);
    fseek(f, long(h.u32le(8)), SEEK_SET);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count && fread(rec, 1, 16, f) == 16; ++i) {
      kestel::ByteView r(rec, 16);
      // A name that fills all 8 bytes has no terminating zero, so the search is bounded and the
      // zero added afterwards; L000123 gives a length of 7.
      size_t len = strnlen(reinterpret_cast<const char*>(rec + 8), 8);
      memcpy(item.Name, rec + 8, len);
      item.Name[len] = 0;
      item.Length = r.u32le(4);
      item.DataPosition = r.i32le(0);
      total += item.Length + uint32_t(item.DataPosition) + uint8_t(item.Name[1]);
    }
    fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_ListSequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

// The index of the shipped Doom PWAD description.
int32_t pwad_format() {
  const auto& m = module();
  m.load_format_module((std::string(KESTEL_BIN) + "/resource" + kestel::library_suffix()).c_str());
  char name[64], extension[260];
  for (int32_t i = 0; i < 100; ++i)
    if (m.get_format_name(i, name, extension) && std::string(name) == "Doom PWAD") return i;
  std::exit(1);
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kSmallMembers = 100000;
constexpr size_t kSmallSize = 64;

// WriteArchive of 100,000 members of 64 bytes given as bytes (a WAD: the data, then 1.6 MB of
// directory), against saving the same bytes, the archive that comes out, as one file the same
// way: ratio is the first over the second (the goal is at most 2). members_ratio compares with
// saving the members' bytes alone.
void BM_PackSmallMembers(benchmark::State& state) {
  const int32_t format = pwad_format();
  std::vector<uint8_t> all(kSmallMembers * kSmallSize);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 131);
  std::vector<std::string> names(kSmallMembers);
  std::vector<ArcNewMember> members(kSmallMembers);
  for (int i = 0; i < kSmallMembers; ++i) {
    char name[16];
    snprintf(name, sizeof name, "L%06d", i);
    names[size_t(i)] = name;
    members[size_t(i)] = {names[size_t(i)].c_str(), ARC_FROM_BYTES, 0, all.data() + size_t(i) * kSmallSize,
                          uint32_t(kSmallSize), nullptr};
  }
  const std::string archive = work_dir() + "/packed.wad", one = work_dir() + "/one.bin";
  auto pack_once = [&] {
    if (module().write_archive(archive.c_str(), format, members.data(), kSmallMembers, nullptr, 0) != ARC_WRITE_OK)
      std::exit(1);
  };
  pack_once();
  std::vector<uint8_t> packed;
  if (!kestel::read_file(archive, packed)) std::exit(1);
  double pack = 0, same = 0, data = 0;
  for (auto _ : state) {
    pack += seconds_of(pack_once);
    same += seconds_of([&] {
      if (!kestel::write_file_replacing(one, packed.data(), packed.size())) std::exit(1);
    });
    data += seconds_of([&] {
      if (!kestel::write_file_replacing(one, all.data(), all.size())) std::exit(1);
    });
  }
  const double n = double(state.iterations());
  state.counters["pack_s"] = pack / n;
  state.counters["same_bytes_s"] = same / n;
  state.counters["ratio"] = same > 0 ? pack / same : 0;
  state.counters["members_ratio"] = data > 0 ? pack / data : 0;
}
BENCHMARK(BM_PackSmallMembers)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same members as 100,000 files read by WriteArchive, against reading those files and
// writing their bytes to one file (what cat does).
void BM_PackSmallFiles(benchmark::State& state) {
  const int32_t format = pwad_format();
  const std::string dir = work_dir() + "/files";
  std::filesystem::create_directories(dir);
  std::vector<std::string> names(kSmallMembers), paths(kSmallMembers);
  std::vector<ArcNewMember> members(kSmallMembers);
  std::vector<uint8_t> bytes(kSmallSize, 7);
  for (int i = 0; i < kSmallMembers; ++i) {
    char name[16];
    snprintf(name, sizeof name, "L%06d", i);
    names[size_t(i)] = name;
    paths[size_t(i)] = dir + "/" + name;
    if (!kestel::write_file_replacing(paths[size_t(i)], bytes.data(), bytes.size(), kestel::Durability::Unsynced))
      std::exit(1);
    members[size_t(i)] = {names[size_t(i)].c_str(), ARC_FROM_FILE, 0, nullptr, 0, paths[size_t(i)].c_str()};
  }
  const std::string archive = work_dir() + "/packed-files.wad", one = work_dir() + "/one-files.bin";
  double pack = 0, single = 0;
  for (auto _ : state) {
    pack += seconds_of([&] {
      if (module().write_archive(archive.c_str(), format, members.data(), kSmallMembers, nullptr, 0) != ARC_WRITE_OK)
        std::exit(1);
    });
    single += seconds_of([&] {
      std::vector<uint8_t> all, one_file;
      for (const std::string& path : paths) {
        if (!kestel::read_file(path, one_file)) std::exit(1);
        all.insert(all.end(), one_file.begin(), one_file.end());
      }
      if (!kestel::write_file_replacing(one, all.data(), all.size())) std::exit(1);
    });
  }
  state.counters["pack_s"] = pack / double(state.iterations());
  state.counters["cat_s"] = single / double(state.iterations());
  state.counters["ratio"] = single > 0 ? pack / single : 0;
}
BENCHMARK(BM_PackSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
