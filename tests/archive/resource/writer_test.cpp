// Archives written from the shipped descriptions through the module's writing entries and
// Delete, read back by readers written from the formats' layouts (testing/table_readers.h).
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>
#include <map>

#include "archive/new_members.h"
#include "module_host.h"
#include "platform/file.h"
#include "plugin_api/kestel_archive_write.h"
#include "testing/table_readers.h"

namespace resource_test {
namespace {

using kestel::test::TableArchive;
using kestel::test::TableMember;
using Data = std::vector<uint8_t>;

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// Announces the module's real path again on each call, because other tests in the process announce
// scratch paths through the same module. Without this, the writing tests could read a leftover
// test description instead of the one beside the built module.
const Module& shipped() {
  const Module& m = built_module();
  m.load_format_module(module_path().c_str());
  return m;
}

// Finds a format's index by its displayed name. The search goes on past an index that reports 0,
// since a section with an empty TypeName also reports 0 although more sections may follow. When
// nothing matches, the test is marked as failed and -1 goes on to the caller.
int32_t format_index(const std::string& type) {
  const Module& m = shipped();
  char name[64], extension[260];
  for (int32_t i = 0; i < 100; ++i)
    if (m.get_format_name(i, name, extension) && type == name) return i;
  ADD_FAILURE() << "no format " << type;
  return -1;
}

struct Given {
  std::string name;
  Data data;
};

// WriteArchive with members given as bytes; the message on failure.
int32_t write_archive(const std::string& path, const std::string& type, const std::vector<Given>& given,
                      std::string* message = nullptr) {
  // The records only point at the names and bytes held in given, so given must outlive the write
  // and must not be changed before it returns.
  std::vector<ArcNewMember> members;
  for (const Given& g : given)
    members.push_back({g.name.c_str(), ARC_FROM_BYTES, 0, g.data.data(), uint32_t(g.data.size()), nullptr});
  // Starts empty, so a call that leaves the buffer alone yields an empty message rather than stray
  // bytes.
  char text[512] = "";
  int32_t r = shipped().write_archive(path.c_str(), format_index(type), members.data(), int32_t(members.size()), text,
                                      sizeof text);
  if (message) *message = text;
  return r;
}

Data file_bytes(const std::string& path) {
  Data out;
  kestel::read_file(path, out);
  return out;
}

using Reader = std::optional<TableArchive> (*)(const Data&);
// One row of the read-back test: a type name as the module reports it, the function that reads
// such an archive without the module, and the members to write.
struct Format {
  const char* type;
  Reader read;
  std::vector<Given> members;
};

// Turns the given names into those the reader should find in the file. With '\\' as separator,
// TILESETS/0/A.STI is expected with both slashes turned into backslashes; with '/' the names stay
// as they are.
std::vector<Given> expected_names(const std::vector<Given>& given, char separator) {
  std::vector<Given> out = given;
  for (Given& g : out)
    for (char& c : g.name)
      if (c == '/') c = separator;
  return out;
}

// Compares by position, not by name, because names may repeat and order is part of the result. The
// assertion on the count keeps the indexing in range, but it leaves only this function, so the
// calling test carries on after a mismatch.
void expect_members(const TableArchive& a, const std::vector<Given>& want) {
  ASSERT_EQ(a.members.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.members[i].name, want[i].name) << i;
    EXPECT_EQ(a.members[i].data, want[i].data) << want[i].name;
  }
}

// Other tests refer to these members by index, so a change of order must be carried over to them.
// THINGS is at 1 and 4, LINEDEFS at 2 and 5, and the empty members are at 0, 3, 6 and 8.
const std::vector<Given> kWadMembers = {
    {"MAP01", {}},         {"THINGS", bytes("t1")}, {"LINEDEFS", bytes("l1l1")}, {"MAP02", {}},
    {"THINGS", bytes("t2")}, {"LINEDEFS", bytes("l2")}, {"F_START", {}},         {"FLOOR0_1", Data(4096, 7)},
    {"F_END", {}},
};

// Each written format read back by its own reader: names (repeated and of the field's full
// width where the format allows), order and bytes, empty members included.
TEST(Writing, PackedArchivesReadBackThroughIndependentReaders) {
  const std::string dir = temp_dir();
  // The names of 55 and 255 characters are the longest that PAK and SLF accept;
  // RefusedWritesLeaveTheOldArchive tries 56 and 256.
  const Format formats[] = {
      {"Doom PWAD", kestel::test::read_wad, kWadMembers},
      {"Doom IWAD", kestel::test::read_wad, {{"PLAYPAL", bytes("pal")}}},
      {"Quake PAK", kestel::test::read_pak,
       {{"maps/e1m1.bsp", bytes("bsp")}, {"sound/a.wav", {}}, {std::string(55, 'n'), bytes("x")}}},
      {"Jagged Alliance 2 SLF", kestel::test::read_slf,
       {{"TILESETS/0/A.STI", bytes("sti")}, {"B.STI", Data(300, 1)}, {std::string(255, 'n'), bytes("y")}}},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.type);
    // The same path serves each format, so from the second round on the write also has to replace
    // an existing archive of another kind.
    const std::string path = dir + "/out";
    std::string message;
    ASSERT_EQ(write_archive(path, f.type, f.members, &message), ARC_WRITE_OK) << message;
    auto read = f.read(file_bytes(path));
    ASSERT_TRUE(read);
    expect_members(*read, expected_names(f.members, std::string(f.type).find("SLF") != std::string::npos ? '\\' : '/'));
    if (f.read == kestel::test::read_wad) {
      // Both WAD types go through the same reader, so a mix-up of the two shows only in the kind
      // here and in the format index below.
      EXPECT_EQ(read->kind, std::string(f.type) == "Doom IWAD" ? "IWAD" : "PWAD");
    }
    // The module lists what it wrote, too.
    auto l = list_file(shipped(), path);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->format, format_index(f.type));
    EXPECT_EQ(l->members.size(), f.members.size());
  }
}

// Every other simple table format written by the same engine and read back by the module.
TEST(Writing, EveryWritableShippedFormatRoundTrips) {
  const std::string dir = temp_dir();
  const char* const writable[] = {"Build GRP", "SiN PAK", "Jump 'n Bump DAT", "Liero SND", "Dink Smallwood FF"};
  const std::vector<Given> given = {{"A.DAT", bytes("first")}, {"B.DAT", Data(1000, 2)}, {"C.DAT", bytes("c")}};
  for (const char* type : writable) {
    SCOPED_TRACE(type);
    std::string message;
    ASSERT_EQ(write_archive(dir + "/out", type, given, &message), ARC_WRITE_OK) << message;
    auto l = list_file(shipped(), dir + "/out");
    ASSERT_TRUE(l);
    // Checks that recognition picks the very description used for writing, not an earlier one that
    // happens to match the file as well.
    EXPECT_EQ(l->format, format_index(type));
    const Data all = file_bytes(dir + "/out");
    ASSERT_EQ(l->members.size(), given.size());
    for (size_t i = 0; i < given.size(); ++i) {
      EXPECT_EQ(l->members[i].name, given[i].name);
      // This must stop the test, not just report, because the next statement builds iterators from
      // position and length, and iterators beyond the end of the file's bytes are undefined
      // behaviour.
      ASSERT_LE(size_t(l->members[i].position) + l->members[i].length, all.size());
      EXPECT_EQ(Data(all.begin() + l->members[i].position, all.begin() + l->members[i].position + l->members[i].length),
                given[i].data);
    }
  }
}

TEST(Writing, WhichShippedDescriptionsCanBeWritten) {
  // Keyed by name, so the order of the shipped descriptions does not matter, and a shipped type
  // that is not listed here is skipped.
  const std::map<std::string, bool> want = {
      {"Doom IWAD", true},          {"Doom PWAD", true},         {"Quake PAK", true},
      {"SiN PAK", true},            {"Quake WAD2/WAD3", false},  {"Build GRP", true},
      {"Jagged Alliance 2 SLF", true}, {"Queen resource table", false}, {"LucasArts LAB", false},
      {"CryOmni3D data", false},    {"OpenTTD sound catalogue", false}, {"Jump 'n Bump DAT", true},
      {"Liero SND", true},          {"Dink Smallwood FF", true},
  };
  const Module& m = shipped();
  char name[64], extension[260], why[256];
  size_t seen = 0;
  for (int32_t i = 0; m.get_format_name(i, name, extension); ++i) {
    auto it = want.find(name);
    if (it == want.end()) continue;
    ++seen;
    EXPECT_EQ(m.can_write_format(i, why, sizeof why), it->second ? 1 : 0) << name << ": " << why;
    // The reason has to be empty exactly when the format can be written, so a refusal without an
    // explanation fails too.
    EXPECT_EQ(why[0] == 0, it->second) << name;
  }
  // The loop ends at the first index that reports no name. This count catches an early end as well
  // as a type that was renamed or dropped, which would otherwise pass unnoticed.
  EXPECT_EQ(seen, want.size());
  EXPECT_EQ(m.can_write_format(-1, why, sizeof why), 0);
  EXPECT_EQ(m.can_write_format(9999, nullptr, 0), 0);
}

// Every refused write names its cause and leaves the old archive as it was.
TEST(Writing, RefusedWritesLeaveTheOldArchive) {
  const std::string path = temp_dir() + "/old.wad";
  ASSERT_TRUE(write(path, bytes("the old archive")));
  // The words are a fragment looked for inside the message, so the rest of the text may change
  // freely. Messages count members from 1: the nameless member at index 0 is reported as member 1.
  struct Case {
    const char* type;
    std::vector<Given> members;
    int32_t code;
    const char* words;
  } cases[] = {
      {"Doom PWAD", {{"TOOLONGNAME", bytes("x")}}, ARC_WRITE_NAME_TOO_LONG, "TOOLONGNAME: longer than the 8 bytes"},
      {"Doom PWAD", {{"MAPS/E1M1", bytes("x")}}, ARC_WRITE_BAD_NAME, "has no folders"},
      {"Doom PWAD", {{"", bytes("x")}}, ARC_WRITE_BAD_NAME, "member 1 has no name"},
      {"Quake PAK", {{std::string(56, 'n'), bytes("x")}}, ARC_WRITE_NAME_TOO_LONG, "longer than the 55 bytes"},
      {"Jagged Alliance 2 SLF", {{std::string(256, 'n'), {}}}, ARC_WRITE_NAME_TOO_LONG, "longer than the 255 bytes"},
      {"Quake WAD2/WAD3", {{"A", bytes("x")}}, ARC_WRITE_NOT_WRITABLE, "ID leaves bytes"},
      {"LucasArts LAB", {{"A", bytes("x")}}, ARC_WRITE_NOT_WRITABLE, "no N field"},
      {"Liero SND", std::vector<Given>(70000, Given{"A", {}}), ARC_WRITE_TOO_BIG, "70000 members are more than"},
      // Without identification bytes an empty archive is never recognised, so none is written.
      {"Jagged Alliance 2 SLF", {}, ARC_WRITE_NOT_WRITABLE, "cannot be written as SLF"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(write_archive(path, c.type, c.members, &message), c.code) << c.type << ": " << message;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_EQ(file_bytes(path), bytes("the old archive"));
  }
}

#ifndef _WIN32
TEST(Writing, AFullDiskLeavesTheOldArchive) {
  const std::string path = temp_dir() + "/old.pak";
  ASSERT_TRUE(write(path, bytes("the old archive")));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write call fails instead, and the module gets an error it can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Stands in for a full disk: the 10000-byte member cannot fit into a file of at most 4096 bytes.
  // Only the soft limit is lowered, so the old value can be set again without special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  const int32_t r = write_archive(path, "Quake PAK", {{"big", Data(10000, 1)}}, &message);
  // The limit and the signal handler apply to the whole process, so both are put back before any
  // check can print or leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, ARC_WRITE_SAVE) << message;
  EXPECT_NE(message.find("nothing was replaced"), std::string::npos) << message;
  EXPECT_EQ(file_bytes(path), bytes("the old archive"));
}
#endif

TEST(Writing, AFileThatChangesWhileItIsReadIsRefused) {
  const std::string path = temp_dir() + "/member";
  ASSERT_TRUE(write(path, bytes("12345678")));
  ArcNewMember m{"member", ARC_FROM_FILE, 0, nullptr, 0, nullptr};
  m.Path = path.c_str();
  kestel::archive::MemberSource source;
  // The results of measure and read are failures when true, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(source.measure(m));
  EXPECT_EQ(source.length(), 8u);
  Data dst(8);
  EXPECT_FALSE(source.read(dst.data()));  // unchanged: read
  EXPECT_EQ(dst, bytes("12345678"));
  // Grown (as a log being written) and rewritten with the same size.
  for (const char* now : {"123456789", "abcdefgh"}) {
    // The source is not measured again, so both rounds are held against the first state of 8
    // bytes. The first text has 9 bytes; the second has 8 again, so its length alone would not
    // give the change away.
    ASSERT_TRUE(write(path, bytes(now)));
    auto f = source.read(dst.data());
    EXPECT_EQ(f.code, ARC_WRITE_SOURCE) << now;
    EXPECT_NE(f.text.find("changed while it was read"), std::string::npos);
  }
}

// Members kept from the open archive by index are copied as they are; the others come new.
TEST(Writing, AddReplaceDeleteKeepEveryOtherMemberByteForByte) {
  const Module& m = shipped();
  const Data added = bytes("new lump");
  struct Case {
    const char* name;
    std::vector<int> kept;  // indices of the base; -1 the new member
  } cases[] = {
      {"add at the end", {0, 1, 2, 3, 4, 5, 6, 7, 8, -1}},
      {"replace THINGS of MAP02", {0, 1, 2, 3, -1, 5, 6, 7, 8}},
      {"delete the flat", {0, 1, 2, 3, 4, 5, 6, 8}},
  };
  const std::pair<const char*, Reader> formats[] = {
      {"Doom PWAD", kestel::test::read_wad}, {"Quake PAK", kestel::test::read_pak}, {"Jagged Alliance 2 SLF", kestel::test::read_slf}};
  const std::string dir = temp_dir(), path = dir + "/base", out = dir + "/out";
  // The WAD members serve all three formats: their names have at most 8 characters and no slash,
  // so they need no conversion before the comparison.
  for (const auto& [type, read_format] : formats)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + ": " + c.name);
      ASSERT_EQ(write_archive(path, type, kWadMembers), ARC_WRITE_OK);
      ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
      int32_t format = -1;
      ASSERT_EQ(m.open_archive(path.c_str(), &format), 1);
      std::vector<ArcNewMember> members;
      std::vector<Given> want;
      for (int k : c.kept) {
        if (k < 0) {
          members.push_back({"NEW", ARC_FROM_BYTES, 0, added.data(), uint32_t(added.size()), nullptr});
          want.push_back({"NEW", added});
        } else {
          // A kept member carries only its index in the open archive. Name and bytes are both
          // taken from there, as the expected entry copied from kWadMembers shows.
          members.push_back({nullptr, ARC_FROM_ARCHIVE, k, nullptr, 0, nullptr});
          want.push_back(kWadMembers[size_t(k)]);
        }
      }
      char message[256] = "";
      // The base must still be open here, since the kept members are read from it, and the result
      // goes to a separate path. Closing comes only afterwards.
      EXPECT_EQ(m.write_archive(out.c_str(), format, members.data(), int32_t(members.size()), message, sizeof message),
                ARC_WRITE_OK)
          << message;
      m.close_archive(nullptr);
      auto read = read_format(file_bytes(out));
      ASSERT_TRUE(read);
      expect_members(*read, want);
    }
  const std::string wad = dir + "/base.wad";
  ASSERT_EQ(write_archive(wad, "Doom PWAD", kWadMembers), ARC_WRITE_OK);
  // Index beyond the open archive, and no archive open at all.
  ArcNewMember beyond{nullptr, ARC_FROM_ARCHIVE, 9, nullptr, 0, nullptr};
  ASSERT_EQ(m.is_archive(wad.c_str(), nullptr, 0), 1);
  EXPECT_EQ(m.write_archive(out.c_str(), format_index("Doom PWAD"), &beyond, 1, nullptr, 0), ARC_WRITE_ARGUMENT);
  m.close_archive(nullptr);
  // Index 0 would be valid in the archive just closed, so this second refusal can only come from
  // having nothing open.
  beyond.Index = 0;
  EXPECT_EQ(m.write_archive(out.c_str(), format_index("Doom PWAD"), &beyond, 1, nullptr, 0), ARC_WRITE_ARGUMENT);
}

// Delete as Ostrak's d calls it, member by member while listing: each deletion writes the
// archive again whole and the listing goes on with the member that followed.
TEST(Writing, DeleteWhileListing) {
  const std::string path = temp_dir() + "/base.wad";
  ASSERT_EQ(write_archive(path, "Doom PWAD", kWadMembers), ARC_WRITE_OK);
  const Module& m = shipped();
  ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
  int32_t format = -1;
  ASSERT_EQ(m.open_archive(path.c_str(), &format), 1);
  ArcItem item{};
  std::vector<std::string> seen;
  int32_t length = 0;
  while (m.get_arc_item(&item, nullptr) == ARC_ITEM_OK) {
    seen.push_back(item.Name);
    // Both THINGS go, the second by the name the listing just delivered, not the first's.
    if (std::string(item.Name) == "THINGS") {
      // The result is the length of the rewritten archive. The last one is kept and compared with
      // the file's size after the listing.
      length = m.remove(item.Name);
      EXPECT_GT(length, 0);
    }
  }
  m.close_archive(nullptr);
  // All nine names must turn up although two members vanish on the way. Once THINGS at index 1 is
  // gone, LINEDEFS moves into its place, and a listing that simply counted on would skip it.
  EXPECT_EQ(seen, (std::vector<std::string>{"MAP01", "THINGS", "LINEDEFS", "MAP02", "THINGS", "LINEDEFS", "F_START",
                                            "FLOOR0_1", "F_END"}));
  const Data after = file_bytes(path);
  EXPECT_EQ(int64_t(length), int64_t(after.size()));
  auto read = kestel::test::read_wad(after);
  ASSERT_TRUE(read);
  std::vector<Given> want = kWadMembers;
  // The higher index goes first. Erasing 1 first would shift the rest down, and 4 would then hit
  // the LINEDEFS of MAP02.
  want.erase(want.begin() + 4);
  want.erase(want.begin() + 1);
  expect_members(*read, want);
  // Nothing open, or no such member: -1 and the archive as it was.
  EXPECT_EQ(m.remove("MAP01"), -1);
  // MAP01 is in the file, so the refusal above was due to no archive being open. Now one is open
  // and only the name is wrong, which tests the other cause by itself.
  ASSERT_EQ(m.is_archive(path.c_str(), nullptr, 0), 1);
  EXPECT_EQ(m.remove("NOSUCH"), -1);
  m.close_archive(nullptr);
  EXPECT_EQ(file_bytes(path), after);
}

}  // namespace
}  // namespace resource_test
