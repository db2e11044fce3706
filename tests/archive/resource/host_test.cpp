// The shipped description file, driven the way the file manager's archive plug-in drives the
// module: load by full path, walk the formats, recognise and list archives, take a command.
#include <cstdlib>
#include <cstring>
#include <map>

#include "module_host.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace resource_test {
namespace {

// What goes into a test archive; lay_out turns each one into a Member, which adds the length and
// position a listing should report.
struct Entry {
  std::string name;
  std::string data;
};

// Members stored back to back from `offset`; each gets its data position in `at`.
std::vector<Member> lay_out(Bytes& b, const std::vector<Entry>& entries) {
  std::vector<Member> out;
  for (const Entry& e : entries) {
    // The position is the buffer size before the data is appended, so whatever precedes the data
    // must already be written. An empty member gets the same position as the one after it.
    out.push_back({e.name, uint32_t(e.data.size()), int32_t(b.size())});
    b.raw(e.data);
  }
  return out;
}

// The empty member sits in the middle on purpose of position checks: with data starting at 64, the
// positions are 64, 69 and 69.
const std::vector<Entry> kEntries = {{"FIRST", "hello"}, {"SECOND", ""}, {"THIRD", "some more bytes"}};

// An archive together with the listing expected from it; members are in directory order, since the
// tests compare whole vectors.
struct Sample {
  std::string format;  // expected TypeName
  Bytes archive;
  std::vector<Member> members;
};

// 12-byte header, data, then 16-byte directory entries. The 10 data bytes put the directory at 22
// and make the file 70 bytes long.
Sample doom_wad(const char* magic, const char* format) {
  Sample s{format, {}, {}};
  s.archive.raw(magic).u32(3).u32(0);
  s.members = lay_out(s.archive, {{"PLAYPAL", "pal"}, {"E1M1", ""}, {"MAP01", "mapdata"}});
  // The directory position is known only once the data is in, so the zero written at offset 8 is
  // replaced here.
  s.archive.put32(8, uint32_t(s.archive.size()));
  for (const Member& m : s.members) s.archive.u32(uint32_t(m.position)).u32(m.length).text(m.name, 8);
  return s;
}

// The two PAK kinds differ in signature and name width, which gives records of 56 + 8 = 64 or 120
// + 8 = 128 bytes.
Sample quake_pak(const char* magic, size_t name_width, const char* format) {
  Sample s{format, {}, {}};
  s.archive.raw(magic).u32(0).u32(0);
  s.members = lay_out(s.archive, {{"maps/e1m1.bsp", "bsp"}, {"sound/empty.wav", ""}, {"gfx/palette.lmp", "palette"}});
  s.archive.put32(4, uint32_t(s.archive.size()));
  // This field holds the directory's size in bytes, not a count: 3 * 64 = 192 for the narrow
  // names.
  s.archive.put32(8, uint32_t(s.members.size() * (name_width + 8)));
  for (const Member& m : s.members) s.archive.text(m.name, name_width).u32(uint32_t(m.position)).u32(m.length);
  return s;
}

Sample texture_wad(const char* magic) {
  Sample s{"Quake WAD2/WAD3", {}, {}};
  s.archive.raw(magic).u32(2).u32(0);
  s.members = lay_out(s.archive, {{"BRICK1", "bricks"}, {"SKY", "blue"}});
  s.archive.put32(8, uint32_t(s.archive.size()));
  // Each entry takes 32 bytes, with the length stored twice before the type byte and the 16-byte
  // name.
  for (const Member& m : s.members)
    s.archive.u32(uint32_t(m.position)).u32(m.length).u32(m.length).u8(0x44).u8(0).u16(0).text(m.name, 16);
  return s;
}

Sample build_grp() {
  Sample s{"Build GRP", {}, {}};
  s.archive.raw("KenSilverman").u32(3);
  // Records hold no position, so a reader must add up the lengths. The whole table comes before
  // lay_out: 16 + 3 * 16 puts the first member at 64.
  for (const Entry& e : kEntries) s.archive.text(e.name, 12).u32(uint32_t(e.data.size()));
  s.members = lay_out(s.archive, kEntries);
  return s;
}

// 532-byte header, data, then the 280-byte entries at the end.
Sample ja2_slf(const std::vector<Entry>& entries) {
  Sample s{"Jagged Alliance 2 SLF", {}, {}};
  s.archive.text("Library", 256).text("Data\\", 256).u32(uint32_t(entries.size())).u32(uint32_t(entries.size()));
  s.archive.u16(1).u16(1).u32(1).u32(0);
  s.members = lay_out(s.archive, entries);
  for (const Member& m : s.members)
    s.archive.text(m.name, 256).u32(uint32_t(m.position)).u32(m.length).u8(0).u8(0).zeros(2).zeros(8).zeros(4);
  return s;
}

struct Host : ::testing::Test {
  const Module& m = built_module();
  // Loaded again before each test, so a description loaded by another test does not carry over.
  void SetUp() override { ASSERT_EQ(m.load_format_module(module_path().c_str()), 0); }

  std::vector<std::string> format_names() {
    std::vector<std::string> names;
    char name[64], ext[260];
    // Stops at the first index that does not return 1. A name's place in the vector is therefore
    // its format number, which the tests use to look up a listing's format.
    for (int32_t i = 0; m.get_format_name(i, name, ext) == 1; ++i) names.push_back(name);
    return names;
  }
};

TEST_F(Host, ShippedDescriptionsRecogniseAndListEachFormat) {
  const std::vector<std::string> names = format_names();
  const std::vector<std::string> expected = {"Doom IWAD", "Doom PWAD", "Quake PAK", "SiN PAK",
                                             "Quake WAD2/WAD3", "Build GRP", "Jagged Alliance 2 SLF",
                                             // the later additions, tested with their layouts
                                             "Queen resource table", "LucasArts LAB", "CryOmni3D data",
                                             "OpenTTD sound catalogue", "Jump 'n Bump DAT", "Liero SND",
                                             "Dink Smallwood FF", "ScummVM Access data", "Westwood PAK"};
  ASSERT_EQ(names, expected);
  // Nine samples for the first seven formats: both texture signatures share one description, and
  // SLF is tried with three entries and with one.
  std::vector<Sample> samples = {
      doom_wad("IWAD", "Doom IWAD"),        doom_wad("PWAD", "Doom PWAD"),
      quake_pak("PACK", 56, "Quake PAK"),   quake_pak("SPAK", 120, "SiN PAK"),
      texture_wad("WAD2"),                  texture_wad("WAD3"),
      build_grp(),                          ja2_slf(kEntries),
      ja2_slf({{"only.txt", "just one"}}),
  };
  std::string dir = temp_dir();
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(s.format);
    std::string path = dir + "/sample" + std::to_string(i);
    ASSERT_TRUE(write(path, s.archive.data));
    auto l = list_file(m, path);
    ASSERT_TRUE(l);
    // Checked before the cast below, which would turn a negative format into a huge index.
    ASSERT_GE(l->format, 0);
    EXPECT_EQ(names[size_t(l->format)], s.format);
    EXPECT_EQ(l->members, s.members);
    EXPECT_EQ(l->end, ARC_ITEM_END);
  }
  char dest[600];
  ASSERT_EQ(m.get_default_commands(0, 0, dest), 1);
  // No printf handles this string, so both percent signs of each pair must appear in the command
  // text as they are.
  EXPECT_NE(strstr(dest, ("    \"" + module_path() + "\" x %%A @%%LM*").c_str()), nullptr);
}

TEST_F(Host, ShippedDescriptionsRefuseNearMisses) {
  std::string dir = temp_dir();
  // Both starting archives are built as in the recognition test, so a refusal comes from the one
  // change made to each.
  Sample wad = doom_wad("PWAD", "");
  Sample slf = ja2_slf(kEntries);
  std::vector<std::pair<const char*, Bytes>> misses;
  Bytes b = wad.archive;
  b.data[0] = 'X';
  misses.push_back({"unknown signature", b});
  b = wad.archive;
  // 1000 entries of 16 bytes would need 16000 bytes from offset 22, in a file of 70.
  b.put32(4, 1000);
  misses.push_back({"WAD count past the end", b});
  b = wad.archive;
  b.data.resize(b.size() - 1);
  misses.push_back({"WAD directory cut short", b});
  b = slf.archive;
  // The file is 1392 bytes, so the second entry starts at 832 and its position field, after the
  // 256-byte name, is at 1088. It held 537.
  b.put32(b.size() - 2 * 280 + 256, 999);  // the second entry's data no longer follows the first
  misses.push_back({"SLF with a hole", b});
  b = slf.archive;
  b.put32(b.size() - 3 * 280 + 256, 600);  // the first entry not at the top
  misses.push_back({"SLF not starting at the top", b});
  misses.push_back({"SLF without entries", ja2_slf({}).archive});
  for (auto& [what, bytes] : misses) {
    SCOPED_TRACE(what);
    std::string path = dir + "/miss";
    ASSERT_TRUE(write(path, bytes.data));
    EXPECT_EQ(m.is_archive(path.c_str(), bytes.data.data(), int32_t(bytes.size())), 0);
  }
}

std::string corpus(const std::string& rel) {
  const char* root = std::getenv("KESTEL_CORPUS");
  // The null test must come first, as a std::string cannot be built from a null pointer. An unset
  // variable and an absent file both give an empty string.
  if (!root || !kestel::file_exists(std::string(root) + "/" + rel)) return {};
  return std::string(root) + "/" + rel;
}

TEST_F(Host, CorpusSlfArchives) {
  // Only a missing folder skips the test; once it exists, a missing archive in it is a failure.
  if (corpus("slf").empty()) GTEST_SKIP() << "corpus not available";
  struct Case {
    const char* file;
    const char* name;
    uint32_t length;
    int32_t position;
    const char* data;
  } cases[] = {
      {"slf/unittests-empty.slf", "test.txt", 4, 532, "test"},
      {"slf/vfs-fixture-empty.slf", "empty.txt", 9, 532, "empty.txt"},
  };
  for (const Case& c : cases) {
    std::string path = corpus(c.file);
    ASSERT_FALSE(path.empty()) << c.file;
    SCOPED_TRACE(c.file);
    auto l = list_file(m, path);
    ASSERT_TRUE(l);
    EXPECT_EQ(format_names()[size_t(l->format)], "Jagged Alliance 2 SLF");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    ASSERT_EQ(l->members, (std::vector<Member>{{c.name, c.length, c.position}}));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kestel::read_file(path, bytes));
    EXPECT_EQ(std::string(bytes.begin() + c.position, bytes.begin() + c.position + c.length), c.data);
  }
}

TEST_F(Host, CorpusDoomWad) {
  std::string path = corpus("wad/dsda-doom.wad");
  if (path.empty()) GTEST_SKIP() << "corpus not available";
  auto l = list_file(m, path);
  ASSERT_TRUE(l);
  EXPECT_EQ(format_names()[size_t(l->format)], "Doom PWAD");
  // Fatal on mismatch, because front, back and the loop over 260 entries below rely on this count.
  ASSERT_EQ(l->members.size(), 260u);
  EXPECT_EQ(l->members.front().name, "SWITCHES");
  EXPECT_EQ(l->members.back().name, "SS_END");
  size_t empty = 0;
  for (const Member& e : l->members) empty += e.length == 0;
  EXPECT_EQ(empty, 8u);
  // Every entry as the directory at 370,828 spells it: position, length, name up to 8 bytes.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(kestel::read_file(path, bytes));
  kestel::ByteView v(bytes.data(), bytes.size());
  ASSERT_EQ(v.u32le(8), 370828u);
  // The directory ends exactly at the end of the file: 370828 + 4160 = 374988 bytes.
  ASSERT_EQ(370828u + 260 * 16, bytes.size());
  for (size_t i = 0; i < 260; ++i) {
    size_t at = 370828 + 16 * i;
    const char* name = reinterpret_cast<const char*>(bytes.data() + at + 8);
    // A name filling all 8 bytes has no ending zero, so strnlen limits the read to the field.
    Member want{std::string(name, strnlen(name, 8)), v.u32le(at + 4), v.i32le(at)};
    ASSERT_EQ(l->members[i], want) << "lump " << i;
    ASSERT_LE(size_t(want.position) + want.length, bytes.size());
  }
}

TEST_F(Host, CorpusFalloutDatIsNotRecognised) {
  std::string path = corpus("fallout-dat2/sfall.dat");
  if (path.empty()) GTEST_SKIP() << "corpus not available";
  // No header bytes are passed here, only the path.
  EXPECT_EQ(m.is_archive(path.c_str(), nullptr, 0), 0);
  EXPECT_EQ(m.close_archive(nullptr), 0);
}

}  // namespace
}  // namespace resource_test
