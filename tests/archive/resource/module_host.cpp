/*
 * Gives the tests one loaded copy of the module, a scratch folder per test, and helpers that store
 * a description and an archive and then list that archive through the module's entries. The link
 * between the two is the announced path: prepare writes <stem>.ini and tells the module that it
 * lives at <stem> plus the library suffix in the same folder. That path stays in the shared module
 * until another call replaces it, so a test that needs a particular description must announce it
 * itself.
 */
#include "module_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "files/save.h"
#include "platform/file.h"
#include "tests/support/os.h"

namespace resource_test {

const Module& built_module() {
  static const kestel::archive::ArchiveModule module = kestel::test::load_archive_module(module_path());
  return module.entries();
}

std::string bin_dir() { return kestel::test::bin_folder(KESTEL_BIN_FALLBACK); }

std::string module_path() { return bin_dir() + "/resource" + kestel::library_suffix(); }

std::string temp_dir() {
  // The process's scratch folder, removed with everything in it when the process ends.
  static const TempDir scratch("kestel-resource-");
  if (scratch.path().empty()) {
    fprintf(stderr, "cannot make a scratch folder\n");
    std::exit(1);
  }
  const std::string& root = scratch.path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = root + "/" + (info ? std::string(info->test_suite_name()) + "." + info->name() : "x");
  // Slashes inside the test's name would make nested folders. With a root of 6 characters the
  // slash at offset 6 joins root and name and stays; later ones become '_'.
  for (char& c : dir)
    if (c == '/' && &c > dir.data() + root.size()) c = '_';
  kestel::make_directories(dir);
  return dir;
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

std::optional<Listing> list_file(const Module& m, const std::string& path) {
  if (m.is_archive(path.c_str(), nullptr, 0) != 1) return std::nullopt;
  Listing l;
  EXPECT_EQ(m.open_archive(path.c_str(), &l.format), 1);
  ArcItem item{};
  int32_t r;
  // The cap ends a listing that would go on for ever; end is then ARC_ITEM_OK, which tells it from
  // a normal stop.
  while ((r = m.get_arc_item(&item, nullptr)) == ARC_ITEM_OK && l.members.size() < 1000000)
    l.members.push_back({item.Name, item.Length, item.DataPosition});
  l.end = r;
  EXPECT_NE(m.close_archive(nullptr), 0);
  return l;
}

std::string prepare(const std::string& ini, const Bytes& archive, const std::string& stem) {
  std::string dir = temp_dir();
  EXPECT_TRUE(write(dir + "/" + stem + ".ini", ini));
  std::string path = dir + "/" + stem + ".bin";
  EXPECT_TRUE(write(path, archive.data));
  built_module().load_format_module((dir + "/" + stem + kestel::library_suffix()).c_str());
  return path;
}

std::optional<Listing> list_with(const std::string& ini, const Bytes& archive) {
  return list_file(built_module(), prepare(ini, archive));
}

}  // namespace resource_test
