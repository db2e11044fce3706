/*
 * Exercises writing output files by relative name under one root folder: which names are accepted,
 * what may be overwritten, and what a refused or failed write leaves behind. The tests work in
 * temporary folders, open a tree there, call write or make_folders, then compare the returned
 * OutputError with the files on disk. Checking both matters, because a write could report the
 * right error and still have changed something. error_text is read straight after the call it
 * explains, before another call on the same tree.
 */
#include "files/output_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "file_text.h"
#include "link_cases.h"
#include "testing/temp_dir.h"

using namespace kestel;

namespace {

// Both ways a file may appear must keep every link case out.
class OutputTreeLinks : public ::testing::TestWithParam<Appear> {};

TEST_P(OutputTreeLinks, ReplacesLinksAndNeverWritesThroughThem) {
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    // A new folder and new links for each case, since a write that replaces a link would change
    // the starting point of the next one.
    TempDir t;
    link_cases::Planted planted(t.path());
    OutputTree tree = OutputTree::open(planted.out());
    ASSERT_TRUE(tree.is_open());
    const OutputError e = tree.write(c.output, "member", 6, Existing::Replace, GetParam());
    EXPECT_EQ(e == OutputError::None, c.written) << c.name << ": " << tree.error_text();
    // A refused case must fail for its link; a failure for some other reason would otherwise pass
    // unnoticed.
    if (!c.written) {
      EXPECT_EQ(e, OutputError::LinkOnPath) << c.name;
    }
    planted.expect_outcome(c, "member");
  }
}

INSTANTIATE_TEST_SUITE_P(Appears, OutputTreeLinks, ::testing::Values(Appear::Direct, Appear::Whole),
                         [](const auto& info) { return info.param == Appear::Direct ? "Direct" : "Whole"; });

TEST(OutputTree, KeepsFoldersTheProtectedFileAndExistingNamesWhenAsked) {
  TempDir t;
  put(t.file("old"), "old");
  put(t.file("archive"), "archive");
  ASSERT_TRUE(make_directory(t.file("dir")));
  OutputTree tree = OutputTree::open(t.path());
  // No write in this loop succeeds, so the second pass starts from the same files as the first.
  for (Appear appear : {Appear::Direct, Appear::Whole}) {
    EXPECT_EQ(tree.write("old", "new", 3, Existing::Keep, appear), OutputError::Exists);
    EXPECT_EQ(get(t.file("old")), "old");
    EXPECT_EQ(tree.write("dir", "new", 3, Existing::Keep, appear), OutputError::IsFolder);
    // Replace covers files only: a folder gives the same error under Keep and Replace.
    EXPECT_EQ(tree.write("dir", "new", 3, Existing::Replace, appear), OutputError::IsFolder);
    EXPECT_EQ(tree.error_text(), "it is a folder");
  }
  EXPECT_TRUE(is_directory(t.file("dir")));

  File archive = File::open_read(t.file("archive"));
  tree.protect(archive);
  // A second hard link to the protected file: its name differs, so only a check of the file's
  // identity can refuse it.
  ASSERT_EQ(link(t.file("archive").c_str(), t.file("second").c_str()), 0);
  EXPECT_EQ(tree.write("archive", "x", 1, Existing::Replace), OutputError::Protected);
  EXPECT_EQ(tree.write("second", "x", 1, Existing::Replace), OutputError::Protected);
  EXPECT_EQ(get(t.file("archive")), "archive");
  EXPECT_EQ(tree.write("old", "new", 3, Existing::Replace), OutputError::None);
  EXPECT_EQ(get(t.file("old")), "new");
}

TEST(OutputTree, NamesAreWalkedInsideTheRootOrRefused) {
  TempDir t;
  OutputTree tree = OutputTree::open(t.path());
  // A ".." is refused even where it would stay inside the root, as in "a/..", and a name must end
  // in a real file part.
  for (const char* name : {"", "dir/", "..", "../x", "a/../../x", "a/..", ".", "a/."})
    EXPECT_EQ(tree.write(name, "x", 1, Existing::Replace), OutputError::Name) << name;
  EXPECT_EQ(tree.make_folders("a/../.."), OutputError::Name);

  // A leading slash, empty parts and inner "." parts are dropped, so "a//b/./c" lands at a/b/c.
  // The next two names then reuse folders that already exist.
  struct Case {
    const char* name;
    const char* lands;
  } cases[] = {{"/abs/x", "abs/x"}, {"a//b/./c", "a/b/c"}, {"a/b/d", "a/b/d"}, {"a/e", "a/e"}, {"top", "top"}};
  for (const Case& c : cases) {
    EXPECT_EQ(tree.write(c.name, c.name, strlen(c.name), Existing::Keep), OutputError::None) << c.name;
    EXPECT_EQ(get(t.file(c.lands)), c.name);
  }
  EXPECT_EQ(tree.make_folders("m/n"), OutputError::None);
  EXPECT_TRUE(is_directory(t.file("m/n")));

  // A file where a folder is needed, and a component the system cannot take.
  EXPECT_EQ(tree.write("top/x", "x", 1, Existing::Replace), OutputError::LinkOnPath);
  // The same overlong part gives Create as the file's own name but Folder when it stands for a
  // parent.
  EXPECT_EQ(tree.write(std::string(256, 'n'), "x", 1, Existing::Replace), OutputError::Create);
  EXPECT_EQ(tree.error_text(), "File name too long");
  EXPECT_EQ(tree.write(std::string(256, 'n') + "/x", "x", 1, Existing::Replace), OutputError::Folder);

  EXPECT_FALSE(OutputTree::open(t.file("missing")).is_open());
#ifdef _WIN32
  // A colon names a drive or a file's stream there: somewhere other than this tree.
  OutputTree here = OutputTree::open("");
  for (const char* name : {"C:/escape", "C:escape", "a/C:/x", "x:stream"}) {
    EXPECT_EQ(tree.write(name, "x", 1, Existing::Replace), OutputError::Name) << name;
    EXPECT_EQ(here.write(name, "x", 1, Existing::Replace), OutputError::Name) << name;
  }
  EXPECT_EQ(tree.make_folders("C:/escape"), OutputError::Name);
  // Device names, with any extension and case, in any part: the bytes would go to the device.
  for (const char* name : {"NUL.txt", "nul", "con", "Aux.dat", "prn.x.y", "COM1", "lpt9.bin", "a/NUL/x", "nul /x"}) {
    EXPECT_EQ(tree.write(name, "x", 1, Existing::Replace), OutputError::Device) << name;
    EXPECT_EQ(tree.error_text(), "the name is a Windows device's (NUL, CON, AUX, PRN, COM1 to 9, LPT1 to 9)");
  }
  EXPECT_EQ(tree.make_folders("a/con"), OutputError::Device);
  // Near misses that must stay ordinary files: a longer word, a two-digit port, and LPT with no
  // digit.
  for (const char* name : {"nullish.txt", "COM10", "console", "LPT.txt"})
    EXPECT_EQ(tree.write(name, "x", 1, Existing::Replace), OutputError::None) << name;
#endif
}

// A folder swapped for a link after the tree walked into it is not followed on the next walk.
TEST(OutputTree, AFolderReplacedByALinkDuringTheRunIsRefused) {
  TempDir t;
  ASSERT_TRUE(make_directory(t.file("out")));
  ASSERT_TRUE(make_directory(t.file("outside")));
  OutputTree tree = OutputTree::open(t.file("out"));
  ASSERT_EQ(tree.write("a/one", "1", 1, Existing::Replace), OutputError::None);
  // Writing under b in between means a is no longer the folder last walked when a/two is written.
  ASSERT_EQ(tree.write("b/one", "1", 1, Existing::Replace), OutputError::None);
  std::filesystem::remove_all(t.file("out/a"));
  // The link's target is resolved from out, where the link lies, so it reaches the sibling folder
  // outside.
  ASSERT_EQ(symlink("../outside", t.file("out/a").c_str()), 0);
  EXPECT_EQ(tree.write("a/two", "2", 1, Existing::Replace), OutputError::LinkOnPath);
  EXPECT_TRUE(std::filesystem::is_empty(t.file("outside")));
}

TEST(OutputTree, AFailedWriteLeavesNothingUnderTheName) {
  TempDir t;
  OutputTree tree = OutputTree::open(t.path());
  put(t.file("old"), "old");
  // A file size limit makes the write fail part way, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit drops, so the saved value can be restored without privileges. Of the 64
  // bytes, at most 8 fit.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(64, 'b');
  const OutputError direct = tree.write("direct", big.data(), big.size(), Existing::Replace, Appear::Direct);
  const OutputError whole = tree.write("old", big.data(), big.size(), Existing::Replace, Appear::Whole);
  // The limit holds for the whole process, so it is lifted before any check that might print or
  // read files.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(direct, OutputError::Write);
  EXPECT_EQ(whole, OutputError::Write);
  EXPECT_FALSE(file_exists(t.file("direct")));
  EXPECT_EQ(get(t.file("old")), "old");  // an unnamed file fails before it takes the name
}

}  // namespace
