// The reusable extraction pieces: list matching, output paths, name conversion, member writes.
#include "files/save.h"
#include "host/archive/members.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "files/output_tree.h"
#include "testing/temp_dir.h"
#include "tests/support/os.h"

using namespace kestel;
using namespace kestel::archive;

namespace {

std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ListSelects, LinesBreaksAndPatterns) {
  struct Case {
    const char* list;
    const char* name;
    bool selected;
  } cases[] = {
      {"abc", "abc", true},           {"abc", "abcdef", true},  // a line selects every name that begins with
                                                                // it
      {"abc", "ab", false},                                     // the name ending first is a disagreement
      {"abc", "ABC", false},                                    // case counts
      {"a*b", "axyz", true},                                    // '*' ends the pattern
      {"data\\", "data/a.pcx", true},                           // slash and backslash agree
      {"data/", "data\\b.pcx", true}, {"", "anything", true},   // empty list
      {"x\r\ny", "y", true},          {"x\n\ry", "y", true},   {"x\r\ry", "y", true},
      {"x\n\ny", "y", true},         // LF LF is one break
      {"x\n\n\ny", "other", true},   // a third break character starts an empty line
      {"x\r\n\r\n", "other", true},  // an empty last line
      {"x\r\n", "other", false},     // a final break does not start another line
      {"x\n", "other", false},        {"x\ny\n", "y1", true},  {"zz\nyy", "y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_selects(c.list, c.name), c.selected) << '"' << c.list << "\" / " << c.name;
    EXPECT_EQ(ListIndex(c.list).selects(c.name), c.selected) << "index: \"" << c.list << "\" / " << c.name;
  }
}

// The index must select exactly what the line-by-line match does, whatever the lines: lists
// and names drawn from a small alphabet, so that prefixes, separators, stars and breaks meet.
TEST(ListSelects, TheIndexAgreesWithTheLineByLineMatch) {
  const char alphabet[] = {'a', 'b', '/', '\\', '*', '\r', '\n', 'A'};
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  auto text = [&](size_t max) {
    std::string t(next() % (max + 1), ' ');
    for (char& c : t) c = alphabet[next() % sizeof alphabet];
    return t;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string list = text(12);
    const ListIndex index(list);
    for (int j = 0; j < 8; ++j) {
      std::string name = text(6);
      std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
      ASSERT_EQ(index.selects(name), list_selects(list, name)) << '"' << list << "\" / " << name;
    }
  }
}

TEST(Names, ControlBytesArePrintedEscaped) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"plain\\name/with spaces.txt", "plain\\name/with spaces.txt"},  // unchanged, backslash too
      {"\x1b[2Jclear", "\\033[2Jclear"},
      {"two\nlines\r\t", "two\\nlines\\r\\t"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x7f\x01\x1f\a\b\f\v", "\\177\\001\\037\\a\\b\\f\\v"},
      {"\xd0\xb8\x80", "\xd0\xb8\x80"},  // bytes from 0x80 are text in some code page
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.name), c.shown);
}

TEST(OutputPaths, FlatKeepsTheLastComponent) {
  EXPECT_EQ(flat_output_path("gfx/title.pcx"), "title.pcx");
  EXPECT_EQ(flat_output_path("a\\b\\one"), "one");
  EXPECT_EQ(flat_output_path("C:name"), "name");
  EXPECT_EQ(flat_output_path("plain"), "plain");
}

TEST(OutputPaths, TreeStaysInsideTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* path;  // null: passed over
  } cases[] = {
      {"gfx/title.pcx", "gfx/title.pcx"},
      {"a\\b\\one", "a/b/one"},
      {"\\x", "x"},
      {"//\\x", "x"},
      {"C:\\dir\\x", "dir/x"},
      {"c:x", "x"},
      {"..\\x", nullptr},
      {"a/../../x", nullptr},
      {"a\\..", nullptr},
      {"C:..\\x", nullptr},
      {"..x/y..", "..x/y.."},
      {"./a", "./a"},
      {"1:x", "1:x"},  // not a drive letter
  };
  for (const Case& c : cases) {
    std::optional<std::string> path = tree_output_path(c.name);
    if (c.path) {
      ASSERT_TRUE(path) << c.name;
      EXPECT_EQ(*path, c.path) << c.name;
    } else {
      EXPECT_FALSE(path) << c.name << " -> " << path.value_or("");
    }
  }
  EXPECT_EQ(directory_part("a/b/one"), "a/b");
  EXPECT_EQ(directory_part("one"), "");
}

TEST(Names, SingleNameIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(same_name_ignoring_case("ABC.TXT", "abc.txt"));
  EXPECT_FALSE(same_name_ignoring_case("ABC.TXT", "abc.txt2"));
  EXPECT_FALSE(same_name_ignoring_case("\x80", "\xa0"));  // CP866 A/a: bytes compared as they are
}

TEST(Names, RecordNameNeverRunsPastTheField) {
  ArcItem item{};
  std::memset(item.Name, 'n', sizeof item.Name);
  item.Reserved2[0] = 'X';
  EXPECT_EQ(member_name(item), std::string(sizeof item.Name, 'n'));
  std::strcpy(item.Name, "abc");
  EXPECT_EQ(member_name(item), "abc");
}

TEST(Names, OemToUtf8) {
  EXPECT_EQ(oem_to_utf8("\x92\x88\x92\x93\x8b.PCX", "CP866"), "ТИТУЛ.PCX");
  EXPECT_EQ(oem_to_utf8("\xd2\xc8\xd2\xd3\xcb", "CP1251"), "ТИТУЛ");
  EXPECT_EQ(oem_to_utf8("\x92x", ""), "\x92x");  // UTF-8: no conversion
  EXPECT_EQ(oem_to_utf8("plain", "CP866"), "plain");
}

TEST(Names, CodePageFromEnvironment) {
  struct Case {
    const char* value;
    const char* codepage;
  } cases[] = {{nullptr, "CP866"}, {"", "CP866"}, {"CP1251", "CP1251"}, {"UTF-8", ""}, {"utf8", ""}};
  for (const Case& c : cases) {
    if (c.value)
      test::set_env("OSTRAK_OEMCP", c.value);
    else
      test::unset_env("OSTRAK_OEMCP");
    // Windows names files with the OEM bytes themselves: there is nothing to convert.
    EXPECT_EQ(oem_codepage_from_environment(), kOemTextIsNative ? "" : c.codepage)
        << (c.value ? c.value : "(unset)");
  }
  test::unset_env("OSTRAK_OEMCP");
}

TEST(SelectionTest, ListIsReadOnceAndMatchesEitherEncoding) {
  TempDir dir;
  std::string list = dir.file("list");
  ASSERT_TRUE(write_file_replacing(list, "TEST\\\r\n\x92\x88\0ignored", 17));
  Selection sel("@" + list);
  EXPECT_FALSE(sel.single());
  ASSERT_EQ(sel.load(), Selection::Status::Ready);
  remove_file(list);
  EXPECT_EQ(sel.load(), Selection::Status::Ready);
  EXPECT_TRUE(sel.selects("test/a", "test/a") == false);  // case counts in a list
  EXPECT_TRUE(sel.selects("TEST/a", "TEST/a"));
  EXPECT_TRUE(sel.selects("\x92\x88x", "ТИx"));     // OEM bytes in the list
  EXPECT_FALSE(sel.selects("ignored", "ignored"));  // text ends at the zero byte

  Selection utf8("ти.txt");
  EXPECT_TRUE(utf8.selects("\xe2\xa8.txt", "ти.txt"));  // an argument typed in the console
  EXPECT_FALSE(utf8.selects("\xe2\xa8.txt2", "ти.txt2"));

  Selection missing("@" + dir.file("nothing"));
  EXPECT_EQ(missing.load(), Selection::Status::CantOpen);
}

TEST(WriteMember, StaysInsideTheArchive) {
  TempDir dir;
  OutputTree tree = OutputTree::open(dir.path());
  const uint8_t bytes[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ByteView archive(bytes, sizeof bytes);
  struct Case {
    int64_t position;
    uint32_t length;
    WriteStatus status;
    const char* content;
  } cases[] = {
      {2, 3, WriteStatus::Written, "234"},
      {0, 10, WriteStatus::Written, "0123456789"},
      {10, 0, WriteStatus::Written, ""},
      {500, 0, WriteStatus::Written, ""},  // an empty member reads nothing
      {8, 3, WriteStatus::OutsideArchive, nullptr},
      {-1, 2, WriteStatus::OutsideArchive, nullptr},
      {11, 1, WriteStatus::OutsideArchive, nullptr},
      {4, 0xFFFFFFFFu, WriteStatus::OutsideArchive, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = dir.file("out");
    remove_file(out);
    EXPECT_EQ(write_member(archive, c.position, c.length, tree, "out"), c.status) << c.position;
    if (c.content)
      EXPECT_EQ(read_text(out), c.content);
    else
      EXPECT_FALSE(file_exists(out)) << "no partial file for " << c.position;
  }
}

TEST(WriteMember, FailuresAreNotSuccess) {
  TempDir dir;
  OutputTree tree = OutputTree::open(dir.path());
  const uint8_t bytes[] = {1, 2, 3, 4};
  ByteView archive(bytes, sizeof bytes);
  ASSERT_TRUE(make_directory(dir.file("sub")));
  EXPECT_EQ(write_member(archive, 0, 4, tree, "sub"), WriteStatus::CantCreate);

  // The archive itself is never replaced under any of its names; a link to it is replaced.
  ASSERT_TRUE(write_file_replacing(dir.file("arc"), bytes, sizeof bytes));
  File arc = File::open_read(dir.file("arc"));
  tree.protect(arc);
#ifdef _WIN32
  // Another spelling of the name and a hard link lead to the same file; links to files need
  // privileges here and are not made.
  ASSERT_TRUE(CreateHardLinkA(dir.file("second").c_str(), dir.file("arc").c_str(), nullptr));
  EXPECT_EQ(write_member(archive, 0, 2, tree, "ARC"), WriteStatus::CantCreate);
#else
  ASSERT_EQ(link(dir.file("arc").c_str(), dir.file("second").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("arc").c_str(), dir.file("alias").c_str()), 0);
  EXPECT_EQ(write_member(archive, 0, 2, tree, "alias"), WriteStatus::Written);
#endif
  EXPECT_EQ(write_member(archive, 0, 2, tree, "arc"), WriteStatus::CantCreate);
  EXPECT_EQ(write_member(archive, 0, 2, tree, "second"), WriteStatus::CantCreate);
  EXPECT_EQ(file_size(dir.file("arc")), 4);

#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit to fail a write part way";
#else
  // A file size limit fails the write part way, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const WriteStatus full = write_member(archive, 0, 4, tree, "full");
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(full, WriteStatus::WriteFailed);
  EXPECT_FALSE(file_exists(dir.file("full")));
#endif
}
