#include "files/save.h"
#include "platform/file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>

#include "file_text.h"
#include "testing/temp_dir.h"

using namespace kestel;


TEST(MappedFile, MapsWholeFileAndRefusesEmptyOrMissingFiles) {
  TempDir t;
  put(t.file("a"), "hello");
  put(t.file("empty"), "");

  MapError err{};
  MappedFile m = MappedFile::map(t.file("a"), &err);
  ASSERT_TRUE(m);
  EXPECT_EQ(err, MapError::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), m.size()), "hello");

  MappedFile e = MappedFile::map(t.file("empty"), &err);
  EXPECT_FALSE(e);
  EXPECT_EQ(err, MapError::Empty);

  MappedFile n = MappedFile::map(t.file("missing"), &err);
  EXPECT_FALSE(n);
  EXPECT_EQ(err, MapError::Open);
}

// A file cut short by another program while it is held: a shared mapping dies touching the
// lost pages, a copy keeps every byte it read.
TEST(MappedFile, ACopyOutlivesTheFileBeingCutShort) {
  TempDir t;
  const std::string path = t.file("pic");
  put(path, std::string(3 * 4096, 'p'));
  MappedFile copy = MappedFile::map(path, nullptr, MapMode::Copy);
  ASSERT_TRUE(copy);
  MappedFile shared = MappedFile::map(path);
  ASSERT_TRUE(shared);
#ifdef _WIN32
  // Windows refuses to cut a file while a view of it exists; once the view is gone the copy
  // still holds every byte.
  EXPECT_FALSE(File::open_read_write(path).truncate(10));
  shared.unmap();
  ASSERT_TRUE(File::open_read_write(path).truncate(10));
  EXPECT_EQ(std::count(copy.data(), copy.data() + copy.size(), 'p'), 3 * 4096);
#else
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  EXPECT_EQ(std::count(copy.data(), copy.data() + copy.size(), 'p'), 3 * 4096);
  EXPECT_DEATH(
      {
        volatile uint8_t last = shared.data()[shared.size() - 1];
        (void)last;
      },
      "");
#endif
  MapError err{};
  EXPECT_FALSE(MappedFile::map(t.file("missing"), &err, MapMode::Copy));
  EXPECT_EQ(err, MapError::Open);
}

TEST(MappedFile, OnlyRegularFilesAreMappedOrRead) {
  TempDir t;
#ifdef _WIN32
  const char* names[] = {"dir", "NUL"};  // Windows has no FIFOs in folders; devices it has
#else
  ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0600), 0);
  const char* names[] = {"fifo", "dir"};
#endif
  make_directory(t.file("dir"));
  std::vector<uint8_t> bytes;
  for (const char* name : names) {
    MapError err{};
    EXPECT_FALSE(MappedFile::map(t.file(name), &err)) << name;  // and does not wait for a writer
    EXPECT_EQ(err, MapError::Open) << name;
    EXPECT_FALSE(read_file(t.file(name), bytes)) << name;
  }
}

TEST(File, SizeTruncateAndReopen) {
  TempDir t;
  put(t.file("a"), "0123456789");
  File f = File::open_read_write(t.file("a"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f.size(), 10);
  EXPECT_TRUE(f.truncate(4));
  EXPECT_EQ(f.size(), 4);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(get(t.file("a")), "0123");
  EXPECT_FALSE(File::open_read(t.file("missing")));
  EXPECT_EQ(file_size(t.file("missing")), -1);
}

TEST(File, WriteToFullDiskIsAFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that reports a full disk";
#endif
  File f = File::open_read_write("/dev/full");
  if (!f) GTEST_SKIP() << "/dev/full not available";
  char buf[4096] = {};
  EXPECT_FALSE(f.write_all(buf, sizeof buf));
}

// Leaving out the sync must change nothing else: the same replacement, mode and failures.
class WriteFileReplacing : public ::testing::TestWithParam<Durability> {};

TEST_P(WriteFileReplacing, ReplacesOnlyWhenWholeAndKeepsOldFileOnFailure) {
  const Durability d = GetParam();
  TempDir t;
  const std::string target = t.file("pic.sti");
  put(target, "old");
#ifndef _WIN32
  chmod(target.c_str(), 0640);
#endif
  ASSERT_TRUE(write_file_replacing(target, "new bytes", 9, d));
  EXPECT_EQ(get(target), "new bytes");
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif

  // A target whose directory does not exist cannot be written; nothing else changes.
  EXPECT_FALSE(write_file_replacing(t.file("nodir/x"), "a", 1, d));
  // No scratch file is left behind beside the target.
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"pic.sti"});
}

TEST_P(WriteFileReplacing, ReplaceFileTellsCreateFromWriteFailures) {
  const Durability d = GetParam();
  TempDir t;
  EXPECT_EQ(replace_file(t.file("nodir/x"), "a", 1, d), ReplaceError::Create);
  // A directory is no file to replace; it stays as it was.
  ASSERT_TRUE(make_directory(t.file("taken")));
  put(t.file("taken/inner"), "keep");
  EXPECT_EQ(replace_file(t.file("taken"), "a", 1, d), ReplaceError::NotRegular);
  EXPECT_EQ(get(t.file("taken/inner")), "keep");
  EXPECT_EQ(replace_file(t.file("fresh"), "abc", 3, d), ReplaceError::None);
  EXPECT_EQ(get(t.file("fresh")), "abc");
}

INSTANTIATE_TEST_SUITE_P(Durabilities, WriteFileReplacing,
                         ::testing::Values(Durability::Synced, Durability::Unsynced),
                         [](const auto& info) { return info.param == Durability::Synced ? "Synced" : "Unsynced"; });

TEST(WriteNewFile, WritesOnlyANewNameAndLeavesNothingBehind) {
  TempDir t;
  const std::string fresh = t.file("fresh.png");
  if (!File::create_unnamed(t.path())) GTEST_SKIP() << "this file system makes no unnamed files";
  ASSERT_TRUE(write_new_file(fresh, "abc", 3, Durability::Unsynced));
  EXPECT_EQ(get(fresh), "abc");
  // A plain new file's mode, as File::create gives it.
  put(t.file("plain"), "x");
#ifndef _WIN32
  struct stat made{}, plain{};
  ASSERT_EQ(stat(fresh.c_str(), &made), 0);
  ASSERT_EQ(stat(t.file("plain").c_str(), &plain), 0);
  EXPECT_EQ(made.st_mode & 07777, plain.st_mode & 07777);
#endif

  // An existing name is never replaced, whatever it is; nor is a missing folder made.
  put(t.file("old"), "keep");
  EXPECT_FALSE(write_new_file(t.file("old"), "new", 3, Durability::Synced));
  EXPECT_EQ(get(t.file("old")), "keep");
  ASSERT_TRUE(make_directory(t.file("dir")));
  EXPECT_FALSE(write_new_file(t.file("dir"), "new", 3, Durability::Unsynced));
  EXPECT_FALSE(write_new_file(t.file("nodir/x"), "a", 1, Durability::Unsynced));
  EXPECT_TRUE(write_new_file(t.file("dir/empty"), "", 0, Durability::Synced));
  EXPECT_EQ(get(t.file("dir/empty")), "");

  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir", "fresh.png", "old", "plain"}));
}

TEST(Directories, MakeDirectoriesCreatesParents) {
  TempDir t;
  EXPECT_TRUE(make_directories(t.file("a/b/c")));
  EXPECT_TRUE(is_directory(t.file("a/b/c")));
  EXPECT_TRUE(make_directory(t.file("a")));  // already there
  put(t.file("f"), "x");
  EXPECT_FALSE(make_directory(t.file("f")));  // a file stands in the way
}
