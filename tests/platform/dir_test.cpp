/*
 * Checks directory listing, suffix search, the current directory and the splitting and joining of
 * paths. The listing tests build a small tree in a temporary folder, list it and look entries up
 * by name. Path tests work on plain strings, apart from the executable's own directory, which is
 * only checked for its form.
 */
#include "platform/dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file.h"
#include "testing/temp_dir.h"

using namespace kestel;

namespace {
// Returns a pointer into v, good only while v is unchanged, or null when no entry has that name.
const DirEntry* find(const std::vector<DirEntry>& v, const std::string& name) {
  auto it = std::find_if(v.begin(), v.end(), [&](const DirEntry& e) { return e.name == name; });
  return it == v.end() ? nullptr : &*it;
}
}  // namespace

TEST(ListDirectory, GivesDotEntriesFirstAndMarksDirectoriesAndHiddenFiles) {
  TempDir t;
  make_directory(t.file("sub"));
  File::create(t.file("a.sti"));
  File::create(t.file(".hidden"));
  std::vector<DirEntry> v;
  ASSERT_TRUE(list_directory(t.path(), v));
  // Two dot entries and the three made above; more would also pass.
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(v[0].name, ".");
  EXPECT_EQ(v[1].name, "..");
  EXPECT_TRUE(find(v, "sub")->is_directory);
  EXPECT_FALSE(find(v, "a.sti")->is_directory);
  EXPECT_TRUE(find(v, ".hidden")->hidden);
  // The leading dot that hides .hidden does not hide the parent entry.
  EXPECT_FALSE(find(v, "..")->hidden);
}

TEST(ListDirectory, RootHasNoParentAndMissingDirectoryFails) {
  std::vector<DirEntry> v;
  ASSERT_TRUE(list_directory("/", v));
  EXPECT_EQ(v[0].name, ".");
  EXPECT_EQ(find(v, ".."), nullptr);
  EXPECT_FALSE(list_directory("/no/such/dir/here", v));
}

TEST(ListDirectory, SuffixSearchFindsOnlyMatchingFiles) {
  TempDir t;
  File::create(t.file("jagimg.so"));
  File::create(t.file("notes.txt"));
  // Its name matches the suffix too, so only its being a directory keeps it out of the result.
  make_directory(t.file("dir.so"));
  auto found = find_files_with_suffix(t.path(), ".so");
  EXPECT_EQ(found, std::vector<std::string>{"jagimg.so"});
}

TEST(CurrentDirectory, SetAndGetWithFailureReported) {
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end for later tests.
  auto before = current_directory();
  ASSERT_TRUE(before);
  TempDir t;
  ASSERT_TRUE(set_current_directory(t.path()));
  auto now = current_directory();
  ASSERT_TRUE(now);
  // Both sides are resolved first, since the temporary path may itself run through a symlink.
  EXPECT_EQ(std::filesystem::canonical(*now), std::filesystem::canonical(t.path()));
  EXPECT_FALSE(set_current_directory(t.file("missing")));
  EXPECT_EQ(*current_directory(), *now);
  ASSERT_TRUE(set_current_directory(*before));
}

TEST(Paths, JoinAndSplit) {
  EXPECT_EQ(path_join("a", "b"), "a/b");
  EXPECT_EQ(path_join("a/", "b"), "a/b");
  EXPECT_EQ(path_join("", "b"), "b");
  // The trailing separator stays, so directory and file name put together give the path back.
  EXPECT_EQ(directory_of("/x/y/z.ini"), "/x/y/");
  EXPECT_EQ(directory_of("z.ini"), "");
  EXPECT_EQ(file_name_of("/x/y/z.ini"), "z.ini");
  EXPECT_FALSE(executable_directory().empty());
  EXPECT_TRUE(is_path_separator(executable_directory().back()));
#ifdef _WIN32
  // Both separators count; a path keeps the ones it was given.
  EXPECT_EQ(directory_of("C:\\x\\y/z.ini"), "C:\\x\\y/");
  EXPECT_EQ(file_name_of("C:\\x\\y\\z.ini"), "z.ini");
  EXPECT_EQ(path_join("C:\\x\\", "b"), "C:\\x\\b");
#else
  EXPECT_EQ(file_name_of("x\\y"), "x\\y");  // a backslash is part of a name here
#endif
}
