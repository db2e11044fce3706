// The entries as a host calls them: the plausibility check, the single-archive state, format
// names, command templates and where the description file is looked for.
#include <cstring>

#include "module_host.h"
#include "platform/file.h"

namespace resource_test {
namespace {

// Members given by data position and length in 8-byte records D4L4 at offset 0 of a 400-byte
// file, no identification: recognition rests on the plausibility check.
Bytes positions_archive(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
  Bytes b;
  for (auto [pos, len] : records) b.u32(pos).u32(len);
  return b.zeros(400 - b.size());
}

TEST(Plausibility, CheckHoleAndCheckTop) {
  struct Case {
    const char* keys;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    bool accepted;
  } cases[] = {
      {"", {{100, 50}, {150, 10}}, true},
      {"", {{100, 50}, {160, 10}}, false},
      {"", {{100, 50}, {149, 10}}, false},
      {"CheckHole=0\n", {{100, 50}, {160, 10}}, true},
      {"CheckHole=7\n", {{100, 50}, {160, 10}}, false},  // any non-zero value turns it on
      {"", {{0, 0}, {0, 0}}, false},                     // the first member ends at 0
      {"", {{0, 0}}, true},                               // one member: only it is read
      {"", {{0xFFFFFFF0, 0x10}, {0, 5}}, false},         // ends at 0 after wrapping
      {"", {}, false},                                    // no members: never accepted
      {"CheckTop=1\n", {{0, 50}, {50, 10}}, true},       // top cursor 0
      {"CheckTop=1\n", {{8, 50}, {58, 10}}, false},
      {"CheckTop=1\nCheckHole=0\n", {{0, 50}, {90, 10}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " " + std::to_string(c.records.size()) + " members");
    std::string ini = "[P]\nFatRecord=D4L4\nFatPos=0\nCount=" + std::to_string(c.records.size()) + "\n" + c.keys;
    auto l = list_with(ini, positions_archive(c.records));
    ASSERT_EQ(l.has_value(), c.accepted);
    if (!l) continue;
    // The check's repeated trial leaves the listing at the first member.
    ASSERT_EQ(l->members.size(), c.records.size());
    for (size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(uint32_t(l->members[i].position), c.records[i].first);
      EXPECT_EQ(l->members[i].length, c.records[i].second);
    }
  }
}

TEST(Plausibility, CheckTopFollowsTheBlocksPlacedAtTheTop) {
  // A 16-byte header at the top and names-only records at the bottom: members start at 16.
  Bytes b;
  b.zeros(16).raw("aaaabbbbbb").text("a", 12).u32(4).text("b", 12).u32(6);
  auto ini = [](const char* keys) {
    return "[P]\nHeader=S16\nHeaderPos=Top\nCount=2\nFatRecord=N12L4\nFatPos=Bottom\n" + std::string(keys);
  };
  auto l = list_with(ini("CheckTop=1\n"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, (std::vector<Member>{{"a", 4, 16}, {"b", 6, 20}}));
  // Without D fields CheckTop holds only while DataDisp is 0.
  EXPECT_FALSE(list_with(ini("CheckTop=1\nDataDisp=4\n"), b));
  l = list_with(ini("DataDisp=4\n"), b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, (std::vector<Member>{{"a", 4, 20}, {"b", 6, 24}}));
}

TEST(Plausibility, IdentifiedFormatsSkipIt) {
  // With an I field the identification alone decides, even for a holey or empty listing.
  Bytes b;
  b.raw("HOLE").u32(100).u32(50).u32(160).u32(10);
  const std::string ini = "[P]\nHeader=I4\nHeaderPos=0\nID=48 4F 4C 45\nFatRecord=D4L4\nFatPos=4\nCheckTop=1\n";
  auto l = list_with(ini + "Count=2\n", b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members.size(), 2u);
  l = list_with(ini + "Count=0\n", b);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->members.empty());
  EXPECT_EQ(l->end, ARC_ITEM_END);
}

TEST(Recognition, FirstAcceptedDescriptionNamesTheFormat) {
  // Both B and C would match: B comes first. A fails on its ID.
  Bytes b;
  b.raw("BBBB").u32(1).u32(12).u32(20).u32(3);
  const std::string ini =
      "[A]\nHeader=I4\nHeaderPos=0\nID=41 41 41 41\nCount=1\nFatRecord=D4L4\nFatPos=12\n"
      "[B]\nHeader=I4\nHeaderPos=0\nID=42\nCount=1\nFatRecord=D4L4\nFatPos=12\n"
      "[C]\nHeader=I4\nHeaderPos=0\nID=42 42\nCount=1\nFatRecord=L4D4\nFatPos=12\n";
  auto l = list_with(ini, b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->format, 1);
  EXPECT_EQ(l->members, (std::vector<Member>{{"00000000", 3, 20}}));
}

TEST(Recognition, EmptyOrSectionlessDescriptionFilesRecogniseNothing) {
  Bytes b;
  b.raw("TAB1").u32(0).u32(12);
  for (const char* ini : {"", "; only a comment\n", "Header=I4\nID=54\nCount=0\n"}) {
    SCOPED_TRACE(ini);
    EXPECT_FALSE(list_with(ini, b));
  }
  // A missing description file and a missing archive alike.
  std::string dir = temp_dir();
  const Module& m = built_module();
  m.load_format_module((dir + "/absent.so").c_str());
  ASSERT_TRUE(write(dir + "/a.bin", b.data));
  EXPECT_EQ(m.is_archive((dir + "/a.bin").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(write(dir + "/absent.ini", std::string_view("[T]\nCount=1\nCheckHole=0\n")));
  EXPECT_EQ(m.is_archive((dir + "/missing.bin").c_str(), nullptr, 0), 0);
  EXPECT_EQ(m.is_archive(dir.c_str(), nullptr, 0), 0);  // a folder is no archive
  EXPECT_EQ(m.is_archive((dir + "/a.bin").c_str(), nullptr, 0), 1);  // a description of keys only
  EXPECT_NE(m.close_archive(nullptr), 0);
}

TEST(State, NothingLeaksFromOneTrialOrArchiveToTheNext) {
  // [A] has a header and a record template; [C], tried after A failed on its ID, has neither
  // FatRecord nor a C field and must list index names with length 0.
  const std::string ini =
      "[A]\nHeader=I4C4FP4\nHeaderPos=Top\nID=54 41 42 31\nFatRecord=N12L4D4\nDataDisp=7\n"
      "[C]\nHeader=I4\nHeaderPos=0\nID=54 41 42 32\nCount=2\n";
  Bytes a;
  a.raw("TAB1").u32(1).u32(12).text("ONE", 12).u32(5).u32(40);
  Bytes c;
  c.raw("TAB2").u32(1).u32(12).text("XXX", 12).u32(5).u32(40);
  std::string dir = temp_dir();
  ASSERT_TRUE(write(dir + "/a.bin", a.data));
  std::string path_c = prepare(ini, c);
  const Module& m = built_module();
  auto la = list_file(m, dir + "/a.bin");
  ASSERT_TRUE(la);
  EXPECT_EQ(la->members, (std::vector<Member>{{"ONE", 5, 47}}));
  auto lc = list_file(m, path_c);
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->format, 1);
  EXPECT_EQ(lc->members, (std::vector<Member>{{"00000000", 0, 0}, {"00000001", 0, 0}}));
  // A failed recognition leaves nothing open.
  EXPECT_EQ(m.is_archive((dir + "/nothing").c_str(), nullptr, 0), 0);
  ArcItem item{};
  EXPECT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_END);
  EXPECT_EQ(m.close_archive(nullptr), 0);
  int32_t index = 99;
  EXPECT_EQ(m.open_archive(path_c.c_str(), &index), 0);
  EXPECT_EQ(index, 99);
}

TEST(State, OpenArchiveRestartsAndIsArchiveReplacesTheOpenArchive) {
  Bytes a;
  a.raw("TAB1").u32(3).u32(12);
  for (const char* n : {"A", "B", "C"}) a.text(n, 12).u32(1).u32(0);
  Bytes other;
  other.raw("TAB1").u32(1).u32(12).text("Z", 12).u32(9).u32(0);
  std::string path = prepare("[T]\nHeader=I4C4FP4\nHeaderPos=0\nID=54 41 42 31\nFatRecord=N12L4D4\n", a);
  std::string other_path = temp_dir() + "/other.bin";
  ASSERT_TRUE(write(other_path, other.data));
  const Module& m = built_module();
  ArcItem item{};
  ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
  int32_t index = -5;
  ASSERT_EQ(m.open_archive(path.c_str(), &index), 1);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  ASSERT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_STREQ(item.Name, "B");
  ASSERT_EQ(m.open_archive(path.c_str(), &index), 1);
  ASSERT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_STREQ(item.Name, "A");
  // GetFormatName reads the descriptions without moving the listing.
  char name[64], ext[260];
  EXPECT_EQ(m.get_format_name(0, name, ext), 1);
  ASSERT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_STREQ(item.Name, "B");
  // A new IsArchive without CloseArchive closes the first archive and lists the new one.
  ASSERT_EQ(m.is_archive(other_path.c_str(), nullptr, 0), 1);
  ASSERT_EQ(m.open_archive(other_path.c_str(), &index), 1);
  ASSERT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_STREQ(item.Name, "Z");
  EXPECT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_END);
  EXPECT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_END);
  EXPECT_NE(m.close_archive(nullptr), 0);
  EXPECT_EQ(m.close_archive(nullptr), 0);
}

TEST(State, UnreadableRecordReportsReadErrorAndTouchesNothing) {
  Bytes a;
  a.raw("TAB1").u32(2).u32(12).text("ONE", 12).u32(5).u32(40).text("TWO", 12).u32(6).u32(45);
  std::string path = prepare("[T]\nHeader=I4C4FP4\nHeaderPos=0\nID=54 41 42 31\nFatRecord=N12L4D4\n", a);
  const Module& m = built_module();
  ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
  int32_t index;
  ASSERT_EQ(m.open_archive(path.c_str(), &index), 1);
  {
    kestel::File f = kestel::File::open_read_write(path);
    ASSERT_TRUE(f.truncate(30));  // the file shrinks under the open archive
  }
  ArcItem item;
  memset(&item, 0xAB, sizeof item);
  ArcItem before = item;
  EXPECT_EQ(m.get_arc_item(&item, nullptr), ARC_ITEM_READ_ERROR);
  EXPECT_EQ(memcmp(&item, &before, sizeof item), 0);
  EXPECT_NE(m.close_archive(nullptr), 0);
}

TEST(State, OnlyLengthNameAndPositionAreWritten) {
  Bytes a;
  a.raw("TAB1").u32(1).u32(12).text("ONE", 12).u32(5).u32(40);
  auto path = prepare("[T]\nHeader=I4C4FP4\nHeaderPos=0\nID=54 41 42 31\nFatRecord=N12L4D4\n", a);
  const Module& m = built_module();
  ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
  alignas(ArcItem) unsigned char record[sizeof(ArcItem) + 16];
  memset(record, 0xCD, sizeof record);
  uint8_t info[320];
  memset(info, 0x5A, sizeof info);
  ASSERT_EQ(m.get_arc_item(reinterpret_cast<ArcItem*>(record), info), ARC_ITEM_OK);
  ArcItem got;
  memcpy(&got, record, sizeof got);
  EXPECT_EQ(got.Length, 5u);
  EXPECT_STREQ(got.Name, "ONE");
  EXPECT_EQ(got.DataPosition, 40);
  for (size_t i = 0; i < sizeof record; ++i) {
    bool written = (i >= 32 && i < 36) || (i >= 44 && i < 48) || (i >= 352 && i < 356);
    if (!written) {
      ASSERT_EQ(record[i], 0xCD) << "byte " << i;
    }
  }
  for (uint8_t v : info) ASSERT_EQ(v, 0x5A);
  EXPECT_NE(m.close_archive(info), 0);
}

TEST(FormatNames, NamesExtensionsAndIndexes) {
  const std::string long_name(70, 'L');
  std::string dir = temp_dir();
  ASSERT_TRUE(write(dir + "/names.ini", "[NoType]\nExtension=abc\n[Empty]\nTypeName=\nExtension=e\n[Long]\nTypeName=" +
                                            long_name + "\nExtension=" + std::string(300, 'x') +
                                            "\n[Named]\n  typename = Some Name  \nEXTENSION=xyz\n[" + std::string(96, 'S') + "]\n"));
  const Module& m = built_module();
  m.load_format_module((dir + "/names.so").c_str());
  struct Case {
    int32_t index;
    int32_t result;
    std::string name, ext;
  } cases[] = {
      {0, 1, "NoType", "abc"},
      {1, 0, "", "e"},
      {2, 1, std::string(63, 'L'), std::string(259, 'x')},
      {3, 1, "Some Name", "xyz"},
      {4, 1, std::string(63, 'S'), ""},  // a section name is cut like a TypeName
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    char name[64], ext[260];
    memset(name, 0x7F, sizeof name);
    memset(ext, 0x7F, sizeof ext);
    EXPECT_EQ(m.get_format_name(c.index, name, ext), c.result);
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_EQ(std::string(ext), c.ext);
  }
  for (int32_t index : {5, -1, 1 << 30}) {
    char name[64] = "untouched", ext[260] = "untouched";
    EXPECT_EQ(m.get_format_name(index, name, ext), 0);
    EXPECT_STREQ(name, "untouched");
  }
  // A changed file takes effect at the next call.
  ASSERT_TRUE(write(dir + "/names.ini", std::string_view("[Only]\nTypeName=Renamed\n")));
  char name[64], ext[260];
  EXPECT_EQ(m.get_format_name(0, name, ext), 1);
  EXPECT_STREQ(name, "Renamed");
  EXPECT_EQ(m.get_format_name(1, name, ext), 0);
}

TEST(FormatNames, SectionsPastTheNameListAreNotSeen) {
  // Names of 6 characters take 7 bytes each in the 8192-byte list: 1170 fit with the final zero.
  std::string ini;
  char line[32];
  for (int i = 0; i < 1200; ++i) {
    snprintf(line, sizeof line, "[S%05d]\n", i);
    ini += line;
  }
  std::string dir = temp_dir();
  ASSERT_TRUE(write(dir + "/many.ini", ini));
  const Module& m = built_module();
  m.load_format_module((dir + "/many.so").c_str());
  char name[64], ext[260];
  EXPECT_EQ(m.get_format_name(1169, name, ext), 1);
  EXPECT_STREQ(name, "S01169");
  EXPECT_EQ(m.get_format_name(1170, name, ext), 0);

  // Two bytes more in front: the list is cut inside a name, which is not taken for one.
  ASSERT_TRUE(write(dir + "/many.ini", "[X]\n" + ini));
  EXPECT_EQ(m.get_format_name(1169, name, ext), 1);
  EXPECT_STREQ(name, "S01168");
  EXPECT_EQ(m.get_format_name(1170, name, ext), 0);
}

TEST(DescriptionFile, FoundBesideTheModulePath) {
  std::string dir = temp_dir();
  kestel::make_directories(dir + "/v1.2");
  struct Case {
    std::string module, ini;
  } cases[] = {
      {dir + "/mod.so", dir + "/mod.ini"},
      {dir + "/mod.x.dll", dir + "/mod.x.ini"},
      {dir + "/plain", dir + "/plain.ini"},
      {dir + "/v1.2/plain", dir + "/v1.2/plain.ini"},  // a dot in a folder name is not the extension
      {dir + "/v1.2/mod.so", dir + "/v1.2/mod.ini"},
#ifndef _WIN32  // Windows takes such a name as a path on drive D:
      {dir + "/D:\\Tools\\resource.dll", dir + "/D:\\Tools\\resource.ini"},  // written in the other platform's form
#endif
  };
  const Module& m = built_module();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ASSERT_TRUE(write(c.ini, "[" + c.module.substr(dir.size()) + "]\n"));
    m.load_format_module(c.module.c_str());
    char name[64], ext[260];
    ASSERT_EQ(m.get_format_name(0, name, ext), 1);
    EXPECT_EQ(std::string(name), c.module.substr(dir.size()));
    ASSERT_TRUE(kestel::remove_file(c.ini));
  }
}

TEST(Commands, TemplatesStartTheExtractorWithThisModule) {
  const Module& m = built_module();
  const std::string module = "/opt/Tools/resource.so";
  m.load_format_module(module.c_str());
#ifdef _WIN32
  const std::string exe = "Ostrak.exe";
#else
  const std::string exe = "Ostrak";
#endif
  char dest[400];
  for (int32_t format : {0, 5, -1}) {
    ASSERT_EQ(m.get_default_commands(format, 0, dest), 1);
    EXPECT_EQ(std::string(dest), exe + "    \"/opt/Tools/resource.so\" x %%A @%%LM*");
  }
  ASSERT_EQ(m.get_default_commands(0, 1, dest), 1);
  EXPECT_EQ(std::string(dest), exe + "    \"" + module + "\" e %%A @%%LM*");
  EXPECT_EQ(strlen(dest), module.size() + exe.size() + 19);
  for (int32_t command : {2, 14, 15, -1, 1 << 30}) {
    SCOPED_TRACE(command);
    memset(dest, 0x11, sizeof dest);
    EXPECT_EQ(m.get_default_commands(0, command, dest), 0);
    for (unsigned char c : dest) ASSERT_EQ(c, 0x11);
  }
  // Any path is written as it was given, a drive-letter path or an empty one alike.
  for (const std::string path : {"D:\\Tools\\resource.dll", ""}) {
    SCOPED_TRACE(path);
    m.load_format_module(path.c_str());
    memset(dest, 0x11, sizeof dest);
    ASSERT_EQ(m.get_default_commands(3, 1, dest), 1);
    EXPECT_EQ(std::string(dest), exe + "    \"" + path + "\" e %%A @%%LM*");
  }
  // The longest module path the template is made for, and one past it.
  std::string longest = "/" + std::string(258, 'p');
  m.load_format_module(longest.c_str());
  std::vector<char> big(400, 0x11);
  ASSERT_EQ(m.get_default_commands(0, 0, big.data()), 1);
  EXPECT_EQ(strlen(big.data()), longest.size() + exe.size() + 19);
  m.load_format_module((longest + "q").c_str());
  big.assign(400, 0x11);
  EXPECT_EQ(m.get_default_commands(0, 0, big.data()), 0);
  EXPECT_EQ(big[0], 0x11);
}

TEST(Lifecycle, EntriesBeforeLoadFormatModuleFindNothing) {
  // A private copy of the module, so that no earlier LoadFormatModule of this process counts.
  std::string dir = temp_dir();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(kestel::read_file(module_path(), bytes));
  std::string copy = dir + "/fresh" + kestel::library_suffix();
  ASSERT_TRUE(write(copy, bytes));
  // A description beside the copy that would match anything.
  ASSERT_TRUE(write(dir + "/fresh.ini", std::string_view("[Any]\nCount=1\nCheckHole=0\n")));
  ASSERT_TRUE(write(dir + "/a.bin", std::string_view("data")));
  const kestel::archive::ArchiveModule unannounced = kestel::test::load_archive_module(copy, false);
  const Module& fresh = unannounced.entries();
  const std::string archive = dir + "/a.bin";
  char name[64], ext[260], dest[400] = "untouched";
  EXPECT_EQ(fresh.is_archive(archive.c_str(), nullptr, 0), 0);
  int32_t index = 3;
  EXPECT_EQ(fresh.open_archive(archive.c_str(), &index), 0);
  ArcItem item{};
  EXPECT_EQ(fresh.get_arc_item(&item, nullptr), ARC_ITEM_END);
  EXPECT_EQ(fresh.close_archive(nullptr), 0);
  EXPECT_EQ(fresh.get_format_name(0, name, ext), 0);
  EXPECT_EQ(fresh.get_default_commands(0, 0, dest), 0);
  EXPECT_STREQ(dest, "untouched");
  // Once loaded, the same calls work.
  EXPECT_EQ(fresh.load_format_module(copy.c_str()), 0);
  EXPECT_EQ(fresh.is_archive(archive.c_str(), nullptr, 0), 1);
  EXPECT_EQ(fresh.open_archive(archive.c_str(), &index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(fresh.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_STREQ(item.Name, "00000000");
  EXPECT_NE(fresh.close_archive(nullptr), 0);
}

}  // namespace
}  // namespace resource_test
