// Recognition cost against the number of descriptions tried, and listing through GetArcItem
// against one buffered sequential read of the same FAT bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/save.h"
#include "plugin_api/kestel_archive.h"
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
    kestel::put_u32le(e, 12 + members * 16 + i * 10);
    kestel::put_u32le(e + 4, 10);
    snprintf(reinterpret_cast<char*>(e + 8), 8, "L%06u", i % 1000000);
  }
  std::string path = work_dir() + "/wad" + std::to_string(members);
  if (!kestel::write_file_replacing(path, b.data(), b.size())) std::exit(1);
  return path;
}

const char* kWadDescription = "Header=I4C4FP4\nHeaderPos=0\nFatRecord=D4L4N8\nExtension=wad\n";

// sections descriptions: all but the last differ from the archive in their ID.
std::string write_descriptions(int sections) {
  std::string ini;
  char id[64];
  for (int i = 0; i < sections; ++i) {
    bool last = i == sections - 1;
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

BENCHMARK_MAIN();
