// The module binding both the extractor and the converter use, run in-process against the
// stand-in modules: which entries are called, when the archive is closed, what a listing holds.
#include "files/save.h"
#include "host/archive/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/library.h"
#include "testing/temp_dir.h"
#include "tests/support/os.h"

using namespace kestel;
using namespace kestel::archive;

namespace {

// The name is given without its ending; library_suffix() adds the platform's own, so the same test
// names work everywhere.
std::string fake_module(const std::string& name) {
  return std::string(FAKE_MODULES) + "/" + name + library_suffix();
}

// Length and position go into the record unchecked, so a test can describe data that lies outside
// the file.
struct Member {
  std::string name;
  uint32_t length;
  uint32_t position;
};

// The stand-in's layout: "TARC", a member count, 136-byte records (128-byte name, length,
// position), then whatever data the records point at.
std::vector<uint8_t> tarc(const std::vector<Member>& members, size_t data_bytes) {
  // The zero fill also ends each name, since the copy below adds no terminator. A name must
  // therefore stay under the 128 bytes of its field.
  std::vector<uint8_t> b(8 + members.size() * 136 + data_bytes, 0);
  std::memcpy(b.data(), "TARC", 4);
  put_u32le(b.data() + 4, uint32_t(members.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    // Record i starts at 8 + i * 136, so the second one is at 144, with its length at 272 and its
    // position at 276.
    uint8_t* r = b.data() + 8 + i * 136;
    std::memcpy(r, members[i].name.data(), members[i].name.size());
    put_u32le(r + 128, members[i].length);
    put_u32le(r + 132, members[i].position);
  }
  return b;
}

class ArchiveModuleTest : public ::testing::Test {
 protected:
  // The variable has to be set before a test loads a module or calls into it, or those calls would
  // be missing from this test's log.
  void SetUp() override { test::set_env("FAKE_MODULE_LOG", log_path()); }
  void TearDown() override { test::unset_env("FAKE_MODULE_LOG"); }
  std::string log_path() const { return dir.file("calls.log"); }
  // The calls logged since the last look, the module's load left out.
  std::vector<std::string> calls() {
    // The result of the read is not checked: when nothing has been logged since the last look
    // there is no file, and that counts as an empty list of calls.
    std::vector<uint8_t> bytes;
    read_file(log_path(), bytes);
    // Removing the log is what makes the next look start afresh.
    remove_file(log_path());
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    // Only lines ended by a line feed count. For "IsArchive\nOpenArchive\n" the breaks are at 9
    // and 21, the search from 22 finds none and the loop ends with two calls.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      if (text.compare(at, 16, "LoadFormatModule") != 0) lines.push_back(text.substr(at, nl - at));
    return lines;
  }
  std::string write(const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file("a.tarc");
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(write_file_replacing(path, bytes.data(), bytes.size()));
    return path;
  }

  TempDir dir;
};

}  // namespace

TEST_F(ArchiveModuleTest, ListingReadsPositionsUnsignedAndMarksDataOutside) {
  // Four records put the data at 8 + 544 = 552 and the end of the file at 556. "inside" and
  // "sub\tail" both end exactly at 556 and count as inside; "past end" starts at 555 and would end
  // at 557. Read as signed, the position of "high bit" would be negative instead of 2147483648.
  const uint32_t data_at = 8 + 4 * 136;
  // Four bytes of data follow the records: "past end" reaches one byte beyond them.
  const std::vector<uint8_t> bytes = tarc({{"inside", 4, data_at},
                                           {"sub\\tail", 1, data_at + 3},
                                           {"past end", 2, data_at + 3},
                                           {"high bit", 1, 0x80000000u}},
                                          4);
  const std::string path = write(bytes);
  ArchiveModule module = ArchiveModule::load(fake_module("fake_plain"));
  ASSERT_TRUE(module.loaded());
  ArchiveListing listing;
  ASSERT_TRUE(list_archive(module, path, ByteView(bytes.data(), bytes.size()), listing));
  // CloseArchive is already in the log here, so the listing has to be complete without the archive
  // staying open.
  EXPECT_EQ(calls(), (std::vector<std::string>{"IsArchive", "OpenArchive", "CloseArchive"}));
  EXPECT_FALSE(listing.cut);
  EXPECT_EQ(listing.format, "");  // the stand-in has no GetFormatName
  struct Expect {
    const char* name;
    int64_t position;
    bool inside;
  } expected[] = {{"inside", data_at, true},
                  {"sub\\tail", data_at + 3, true},
                  {"past end", data_at + 3, false},
                  {"high bit", 0x80000000LL, false}};
  // ASSERT, because the loop below indexes the members by the expected count.
  ASSERT_EQ(listing.members.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(listing.members[i].name, expected[i].name);
    EXPECT_EQ(listing.members[i].utf8_name, expected[i].name);
    EXPECT_EQ(listing.members[i].position, expected[i].position) << expected[i].name;
    EXPECT_EQ(listing.members[i].inside, expected[i].inside) << expected[i].name;
  }
}

TEST_F(ArchiveModuleTest, AListThatBreaksOffIsCutAndStillClosed) {
  const std::vector<uint8_t> bytes = tarc({{"one", 1, 0}, {"<unreadable>", 0, 0}, {"two", 1, 0}}, 0);
  const std::string path = write(bytes);
  ArchiveModule module = ArchiveModule::load(fake_module("fake_plain"));
  ArchiveListing listing;
  ASSERT_TRUE(list_archive(module, path, ByteView(bytes.data(), bytes.size()), listing));
  EXPECT_TRUE(listing.cut);
  ASSERT_EQ(listing.members.size(), 1u);
  EXPECT_EQ(listing.members[0].name, "one");
  EXPECT_EQ(calls(), (std::vector<std::string>{"IsArchive", "OpenArchive", "CloseArchive"}));
}

// Only an archive that was opened is closed, and a module that can't list gives no members.
TEST_F(ArchiveModuleTest, MissingOrFailingEntries) {
  const std::vector<uint8_t> bytes = tarc({{"a", 1, 0}}, 0);
  const std::string path = write(bytes);
  const ByteView view(bytes.data(), bytes.size());
  struct Case {
    const char* module;
    ByteView mapping;
    OpenedArchive::Status status;
    std::vector<std::string> calls;
  } cases[] = {
      {"fake_no_is_archive", view, OpenedArchive::Status::NotAnArchive, {}},
      {"fake_plain", ByteView(), OpenedArchive::Status::NotAnArchive, {}},  // nothing to look at
      {"fake_no_open_archive", view, OpenedArchive::Status::CantOpen, {"IsArchive"}},
      {"fake_open_fails", view, OpenedArchive::Status::CantOpen, {"IsArchive", "OpenArchive"}},
      {"fake_no_items", view, OpenedArchive::Status::Open, {"IsArchive", "OpenArchive", "CloseArchive"}},
  };
  // Each module is driven twice, first through OpenedArchive directly and then through
  // list_archive, which must agree on whether the archive opened.
  for (const Case& c : cases) {
    ArchiveModule module = ArchiveModule::load(fake_module(c.module));
    ASSERT_TRUE(module.loaded()) << c.module;
    // Drops what the previous round's list_archive logged. Without this, fake_no_items would start
    // with the IsArchive and OpenArchive left over from fake_open_fails.
    calls();
    {
      // The inner scope ends before the log is read, because CloseArchive is called when this
      // object is destroyed.
      OpenedArchive opened(module, path, c.mapping);
      EXPECT_EQ(opened.status(), c.status) << c.module;
      ArcItem item{};
      // Asking for an item gives the end even when the archive was refused, so a reading loop
      // needs no separate check of the status.
      EXPECT_EQ(opened.next(item), ARC_ITEM_END) << c.module;
    }
    EXPECT_EQ(calls(), c.calls) << c.module;
    ArchiveListing listing;
    listing.members.resize(3);  // a refused archive leaves no stale listing behind
    // Only fake_no_items returns true here: an archive that opens but can't list is a success with
    // no members.
    EXPECT_EQ(list_archive(module, path, c.mapping, listing), c.status == OpenedArchive::Status::Open) << c.module;
    EXPECT_TRUE(listing.members.empty()) << c.module;
  }
}

// A failed load gives back an unloaded module and fills the optional text. The wording comes from
// the system, so the test only asks that there is some.
TEST(ArchiveModule, ALibraryThatDoesNotLoadSaysWhy) {
  std::string why;
  ArchiveModule module = ArchiveModule::load(fake_module("no_such_module"), &why);
  EXPECT_FALSE(module.loaded());
  EXPECT_FALSE(why.empty());
}
