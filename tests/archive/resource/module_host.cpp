#include "module_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "platform/file.h"

namespace resource_test {

bool Module::bind(const std::string& path) {
  library = kestel::Library::load(path);
  if (!library) return false;
  LoadFormatModule = library.function<LoadFormatModuleProc>(ARC_EXPORT_LOAD_FORMAT_MODULE);
  IsArchive = library.function<IsArchiveProc>(ARC_EXPORT_IS_ARCHIVE);
  OpenArchive = library.function<OpenArchiveProc>(ARC_EXPORT_OPEN_ARCHIVE);
  GetArcItem = library.function<GetArcItemProc>(ARC_EXPORT_GET_ARC_ITEM);
  CloseArchive = library.function<CloseArchiveProc>(ARC_EXPORT_CLOSE_ARCHIVE);
  GetFormatName = library.function<GetFormatNameProc>(ARC_EXPORT_GET_FORMAT_NAME);
  GetDefaultCommands = library.function<GetDefaultCommandsProc>(ARC_EXPORT_GET_DEFAULT_COMMANDS);
  return LoadFormatModule && IsArchive && OpenArchive && GetArcItem && CloseArchive && GetFormatName &&
         GetDefaultCommands;
}

Module& Module::built() {
  static Module m;
  static bool bound = m.bind(module_path());
  if (!bound) {
    fprintf(stderr, "cannot load the module %s\n", module_path().c_str());
    std::exit(1);
  }
  return m;
}

std::string bin_dir() {
  const char* bin = std::getenv("KESTEL_BIN");
  return bin && *bin ? bin : KESTEL_BIN_FALLBACK;
}

std::string module_path() { return bin_dir() + "/resource" + kestel::library_suffix(); }

namespace {
// The process's scratch folder, removed with everything in it when the process ends.
struct Scratch {
  std::string root;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestel-resource-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      fprintf(stderr, "cannot make a scratch folder\n");
      std::exit(1);
    }
    root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};
}  // namespace

std::string temp_dir() {
  static Scratch scratch;
  const std::string& root = scratch.root;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = root + "/" + (info ? std::string(info->test_suite_name()) + "." + info->name() : "x");
  for (char& c : dir)
    if (c == '/' && &c > dir.data() + root.size()) c = '_';
  kestel::make_directories(dir);
  return dir;
}

Bytes& Bytes::u8(uint8_t v) {
  data.push_back(v);
  return *this;
}
Bytes& Bytes::u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
Bytes& Bytes::u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
Bytes& Bytes::raw(std::string_view s) {
  data.insert(data.end(), s.begin(), s.end());
  return *this;
}
Bytes& Bytes::text(std::string_view s, size_t width) {
  s = s.substr(0, width);
  raw(s);
  return zeros(width - s.size());
}
Bytes& Bytes::zeros(size_t n) {
  data.insert(data.end(), n, 0);
  return *this;
}
Bytes& Bytes::pad_to(size_t offset) {
  EXPECT_LE(data.size(), offset) << "fixture writes overlap";
  if (data.size() < offset) data.resize(offset, 0);
  return *this;
}
void Bytes::put32(size_t offset, uint32_t v) {
  if (data.size() < offset + 4) data.resize(offset + 4, 0);
  for (int k = 0; k < 4; ++k) data[offset + k] = uint8_t(v >> (8 * k));
}

void PrintTo(const Member& m, std::ostream* os) {
  *os << "{\"" << m.name << "\", " << m.length << ", " << m.position << "}";
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  return kestel::write_file_replacing(path, bytes.data(), bytes.size());
}
bool write(const std::string& path, std::string_view text) {
  return kestel::write_file_replacing(path, text.data(), text.size());
}

std::optional<Listing> list_file(Module& m, const std::string& path) {
  if (m.IsArchive(path.c_str(), nullptr, 0) != 1) return std::nullopt;
  Listing l;
  EXPECT_EQ(m.OpenArchive(path.c_str(), &l.format), 1);
  ArcItem item{};
  int32_t r;
  while ((r = m.GetArcItem(&item, nullptr)) == ARC_ITEM_OK && l.members.size() < 1000000)
    l.members.push_back({item.Name, item.Length, item.DataPosition});
  l.end = r;
  EXPECT_NE(m.CloseArchive(nullptr), 0);
  return l;
}

std::string prepare(const std::string& ini, const Bytes& archive, const std::string& stem) {
  std::string dir = temp_dir();
  EXPECT_TRUE(write(dir + "/" + stem + ".ini", ini));
  std::string path = dir + "/" + stem + ".bin";
  EXPECT_TRUE(write(path, archive.data));
  Module::built().LoadFormatModule((dir + "/" + stem + kestel::library_suffix()).c_str());
  return path;
}

std::optional<Listing> list_with(const std::string& ini, const Bytes& archive) {
  return list_file(Module::built(), prepare(ini, archive));
}

}  // namespace resource_test
