// The shipped descriptions of game-data archives beyond the first seven formats, the three
// language extensions they rest on, and a sweep showing that the additions change no earlier
// recognition. Archives are written here; installed game-data files are used when present.

#include <cstdlib>
#include <filesystem>
#include <map>

#include "module_host.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tests/support/os.h"


namespace resource_test {
namespace {

namespace fs = std::filesystem;

// An archive together with the listing expected of it. members and data run in parallel: data[i]
// holds the bytes of members[i], and the tests pair them by index.
struct Layout {
  const char* format;  // TypeName
  Bytes archive;
  std::vector<Member> members;
  std::vector<std::string> data;  // each member's bytes
};

// The empty middle file gives a member of length 0 that, where data lies back to back, shares its
// position with the next one. The nine-character names are longer than the 8-byte name field of
// one layout.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"bump.mod", "module data"}, {"calib.dat", ""}, {"death.smp", "a sample of sound"}};

// Fixed-size records after a count, data back to back after them.
Layout counted(const char* format, int count_width, size_t name_width) {
  Layout l{format, {}, {}, {}};
  const size_t record = name_width + 8;
  if (count_width == 2)
    l.archive.u16(uint16_t(kFiles.size()));
  else
    l.archive.u32(uint32_t(kFiles.size()));
  // Data begins after the count and all records: with a 4-byte count and 12-byte names that is 4 +
  // 20 * 3 = 64, so the members stand at 64, 75 and 75.
  uint32_t at = uint32_t(count_width + record * kFiles.size());
  for (const auto& [name, data] : kFiles) {
    l.archive.text(name, name_width).u32(at).u32(uint32_t(data.size()));
    // An 8-byte name field has no room for the last letter of calib.dat, so calib.da is expected;
    // a 12-byte one holds each name whole.
    l.members.push_back({name.substr(0, name_width), uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    at += uint32_t(data.size());
  }
  for (const auto& f : kFiles) l.archive.raw(f.second);
  return l;
}

Layout queen() {
  Layout l{"Queen resource table", {}, {}, {}};
  l.archive.raw("QTBL").raw("CEM10").zeros(4);
  l.archive.u16be(uint16_t(kFiles.size()));
  // The header takes 4 + 5 + 4 + 2 = 15 bytes and a record 12 + 1 + 4 + 4 = 21, so three records
  // put the data at 78.
  uint32_t at = uint32_t(15 + 21 * kFiles.size());
  for (const auto& [name, data] : kFiles) {
    l.archive.text(name, 12).u8(1);
    l.archive.u32be(at).u32be(uint32_t(data.size()));
    l.members.push_back({name, uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    at += uint32_t(data.size());
  }
  for (const auto& f : kFiles) l.archive.raw(f.second);
  return l;
}

// Records without names: 16-byte header, records, then data; names listed by number.
Layout lab() {
  Layout l{"LucasArts LAB", {}, {}, {}};
  l.archive.raw("LABN").u32(0x10000).u32(uint32_t(kFiles.size())).u32(20);
  // The last header field, this sum and the zeros written after the records must agree on 20
  // bytes; the data then starts at 16 + 48 + 20 = 84.
  uint32_t at = uint32_t(16 + 16 * kFiles.size() + 20);
  int i = 0;
  for (const auto& [name, data] : kFiles) {
    l.archive.u32(0).u32(at).u32(uint32_t(data.size())).u32(0);
    char number[12];
    snprintf(number, sizeof number, "%08d", i++);
    l.members.push_back({number, uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    at += uint32_t(data.size());
  }
  l.archive.zeros(20);
  for (const auto& f : kFiles) l.archive.raw(f.second);
  return l;
}

Layout cryo() {
  Layout l{"CryOmni3D data", {}, {}, {}};
  l.archive.raw("CY3DDATA").u16(1).u16(uint16_t(kFiles.size())).u32(0);
  uint32_t at = uint32_t(16 + 20 * kFiles.size());
  // The codes replace the names in kFiles as member names. The loop indexes them by file, so a
  // fourth entry in kFiles needs a fourth code here.
  const char* languages[] = {"fr", "de", "en"};
  for (size_t i = 0; i < kFiles.size(); ++i) {
    const std::string& data = kFiles[i].second;
    l.archive.raw("VRSL").u16(1).raw(languages[i]).u32(0xFFFFFFFF).u32(at).u32(uint32_t(data.size()));
    l.members.push_back({languages[i], uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    at += uint32_t(data.size());
  }
  for (const auto& f : kFiles) l.archive.raw(f.second);
  return l;
}

// Positions with 80 hexadecimal in their top byte; a gap between members as in the real one.
Layout opensfx() {
  Layout l{"OpenTTD sound catalogue", {}, {}, {}};
  uint32_t at = uint32_t(8 * kFiles.size());
  int i = 0;
  std::string data_area;
  for (const auto& [name, data] : kFiles) {
    // Only the stored position carries the top bit; the listing is expected without it. The first
    // record stores 0x80000018 for a member at 24.
    l.archive.u32(0x80000000u | at).u32(uint32_t(data.size()));
    char number[12];
    snprintf(number, sizeof number, "%08d", i++);
    l.members.push_back({number, uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    data_area += data + "gap";
    at += uint32_t(data.size()) + 3;
  }
  l.archive.raw(data_area);
  return l;
}

// Count includes an end record whose position is the end of the data.
Layout dink() {
  Layout l{"Dink Smallwood FF", {}, {}, {}};
  l.archive.u32(uint32_t(kFiles.size() + 1));
  uint32_t at = uint32_t(4 + 17 * (kFiles.size() + 1));
  for (const auto& [name, data] : kFiles) {
    // No length is stored. The expected one is the distance to the next record's position: 72, 83,
    // 83 and 100 give 11, 0 and 17.
    l.archive.u32(at).text(name, 13);
    l.members.push_back({name, uint32_t(data.size()), int32_t(at)});
    l.data.push_back(data);
    at += uint32_t(data.size());
  }
  // Closes the last member and is no member itself, so it is counted in the header but absent from
  // the expected listing.
  l.archive.u32(at).text("", 13);
  for (const auto& f : kFiles) l.archive.raw(f.second);
  return l;
}

std::vector<Layout> layouts() {
  return {queen(), lab(), cryo(), opensfx(), counted("Jump 'n Bump DAT", 4, 12), counted("Liero SND", 2, 8), dink()};
}

// Returns the exit code. The first argument is the program itself, so args must not be empty.
int run(const std::vector<std::string>& args, const std::string& cwd) {
  return kestel::test::run_program(args[0], {args.begin() + 1, args.end()}, cwd).code;
}

// The module cuts a name to 63 characters and an extension to 259, plus the ending zero, hence the
// buffer sizes. name starts zeroed because a refused index leaves the buffers untouched; the
// result is then empty.
std::string format_name(const Module& m, int32_t index) {
  char name[64] = {}, ext[260];
  m.get_format_name(index, name, ext);
  return name;
}

// Ostrak e of every member into a fresh folder; each file's bytes by member name.
std::map<std::string, std::string> extract_all(const std::string& module, const std::string& archive) {
  const std::string dir = temp_dir() + "/out";
  // One test extracts several archives into this folder, and a file left from the previous one
  // would turn up in the map.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // An empty list stands for all members. It lies beside the output folder, since inside it would
  // be taken for an extracted file.
  EXPECT_TRUE(write(temp_dir() + "/all.lst", std::string_view()));
  EXPECT_EQ(run({bin_dir() + "/Ostrak" + kestel::kExecutableSuffix, module, "e", archive, "@" + temp_dir() + "/all.lst"}, dir), 0);
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::vector<uint8_t> b;
    kestel::read_file(e.path().string(), b);
    out[e.path().filename().string()] = std::string(b.begin(), b.end());
  }
  return out;
}

TEST(Layouts, ShippedSectionsListAndExtractTheirArchives) {
  const Module& m = built_module();
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.format);
    // The module is shared by the whole process and may still point at another test's description;
    // this sets it to the shipped one.
    m.load_format_module(module_path().c_str());
    const std::string path = temp_dir() + "/archive";
    ASSERT_TRUE(write(path, l.archive.data));
    auto listing = list_file(m, path);
    ASSERT_TRUE(listing);
    // Another description might accept the same bytes, so the format's name is checked as well as
    // the members.
    EXPECT_EQ(format_name(m, listing->format), l.format);
    EXPECT_EQ(listing->members, l.members);
    EXPECT_EQ(listing->end, ARC_ITEM_END);
    std::map<std::string, std::string> want;
    for (size_t i = 0; i < l.members.size(); ++i) want[l.members[i].name] = l.data[i];
    EXPECT_EQ(extract_all(module_path(), path), want);
  }
}

// Each extension against the same archive without it: the key changes what is read, and a
// description without the key reads as before.
TEST(Layouts, ExtensionKeys) {
  // members is nullopt where the description must make the module refuse the archive.
  struct Case {
    const char* what;
    std::string ini;
    Bytes archive;
    std::optional<std::vector<Member>> members;
  };
  // The records end at 2 + 2 * 12 = 26, where xyz starts; uv follows at 29, leaving no hole for
  // the default check to refuse.
  Bytes be;  // count 2, records N4D4L4, big-endian
  be.u16be(2).raw("AAAA").u32be(26).u32be(3).raw("BBBB").u32be(29).u32be(2).raw("xyzuv");
  // The records end at 4 + 3 * 8 = 28. Positions 28, 30 and 35 give the lengths 2 and 5 once each
  // is taken from the next record.
  Bytes next;  // count 3 with the end record, records D4N4
  next.u32(3).u32(28).raw("one").u8(0).u32(30).raw("two").u8(0).u32(35).zeros(4).raw("ab").raw("cdefg");
  // Eight bytes of records and 24 zeros reach 32, which is unit 1; hello and 27 zeros reach 64,
  // which is unit 2.
  Bytes scaled;  // records D2L2, positions in 32-byte units
  scaled.u16(1).u16(5).u16(2).u16(3).zeros(24).raw("hello").zeros(27).raw("abc");
  const std::string counted = "[E]\nHeader=C2\nHeaderPos=Top\nFatRecord=N4D4L4\nFatPos=Top\n";
  const std::string ff = "[E]\nHeader=C4\nHeaderPos=Top\nFatRecord=D4N4\nFatPos=Top\nCheckTop=1\n";
  // The archive holds no count, so the description gives it. CheckHole is off because the padding
  // leaves a hole: the first member ends at 37 and the second starts at 64.
  const std::string units = "[E]\nFatRecord=D2L2\nFatPos=0\nCount=2\nCheckHole=0\n";
  // In the L field case the name bytes are read as the length: "one" and its zero, little-endian,
  // are 0x00656E6F = 6647407.
  const Case cases[] = {
      {"big-endian numbers", counted + "ByteOrder=Big\n", be, std::vector<Member>{{"AAAA", 3, 26}, {"BBBB", 2, 29}}},
      {"byte order in lower case", counted + "byteorder=big\n", be, std::vector<Member>{{"AAAA", 3, 26}, {"BBBB", 2, 29}}},
      {"little-endian by default: the count is 512", counted, be, std::nullopt},
      {"ByteOrder=Little reads as before", counted + "ByteOrder=Little\n", be, std::nullopt},
      {"an unknown byte order fails", counted + "ByteOrder=Middle\n", be, std::nullopt},
      {"lengths from the next record", ff + "LengthFromNext=1\n", next, std::vector<Member>{{"one", 2, 28}, {"two", 5, 30}}},
      {"without the key: no lengths, and the end record is a member", ff + "CheckHole=0\n", next,
       std::vector<Member>{{"one", 0, 28}, {"two", 0, 30}, {"", 0, 35}}},
      {"an L field wins over LengthFromNext", "[E]\nHeader=C4\nHeaderPos=Top\nFatRecord=D4L4\nFatPos=Top\nCheckHole=0\nLengthFromNext=1\n",
       next, std::vector<Member>{{"00000000", 6647407, 28}, {"00000001", 7305076, 30}, {"00000002", 0, 35}}},
      {"positions in units of 32 bytes", units + "DataScale=32\n", scaled, std::vector<Member>{{"00000000", 5, 32}, {"00000001", 3, 64}}},
      {"DataDisp is added after the scale", units + "DataScale=32\nDataDisp=1\n", scaled,
       std::vector<Member>{{"00000000", 5, 33}, {"00000001", 3, 65}}},
      {"without the scale", units, scaled, std::vector<Member>{{"00000000", 5, 1}, {"00000001", 3, 2}}},
      {"a scale of 0 fails", units + "DataScale=0\n", scaled, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listing = list_with(c.ini, c.archive);
    // Stops here on a mismatch, so that c.members is dereferenced below only when it has a value.
    ASSERT_EQ(bool(listing), bool(c.members));
    if (listing) {
      EXPECT_EQ(listing->members, *c.members);
    }
  }

  // Extracted through Ostrak with the description beside a copy of the module.
  const std::string dir = temp_dir();
  // The module looks for its description beside the path it is loaded by, so a copy named ext
  // reads ext.ini and the shipped description stays out of play.
  fs::copy_file(module_path(), dir + "/ext" + kestel::library_suffix(), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(write(dir + "/ext.ini", ff + "LengthFromNext=1\n"));
  ASSERT_TRUE(write(dir + "/next.bin", next.data));
  EXPECT_EQ(extract_all(dir + "/ext" + kestel::library_suffix(), dir + "/next.bin"),
            (std::map<std::string, std::string>{{"one", "ab"}, {"two", "cdefg"}}));
  ASSERT_TRUE(write(dir + "/ext.ini", units + "DataScale=32\n"));
  ASSERT_TRUE(write(dir + "/scaled.bin", scaled.data));
  EXPECT_EQ(extract_all(dir + "/ext" + kestel::library_suffix(), dir + "/scaled.bin"),
            (std::map<std::string, std::string>{{"00000000", "hello"}, {"00000001", "abc"}}));
}

// The three forms for lists without lengths or fixed records: the last member running to the end
// of the file (LastToEnd), names ending at a zero byte (Z) and the count from where the data
// starts (Count=FirstPos), each with what it must refuse.
TEST(Layouts, LastToEndZeroEndedNamesAndCountFromTheData) {
  // Access-like: ID, count 3, positions only; the last member is the rest of the file.
  Bytes access;
  access.raw("SVMA").u16(2).u16(3).u32(0).u32(32).u32(0).u32(35).u32(0).u32(39).raw("abcdefgXYZ");
  const std::string access_ini = "[A]\nHeader=I4S2C2\nHeaderPos=Top\nID=53 56 4D 41\nFatRecord=S4D4\nFatPos=Top\n"
                                 "LengthFromNext=1\n";
  auto l = list_with(access_ini + "LastToEnd=1\n", access);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, (std::vector<Member>{{"00000000", 3, 32}, {"00000001", 4, 35}, {"00000002", 3, 39}}));
  l = list_with(access_ini, access);  // without it the last record is taken for an end record
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members.size(), 2u);

  // Westwood-like: position and zero-ended name, an empty name ending the list, then four
  // zero bytes up to the data; Count=FirstPos counts the records before the data.
  Bytes pak;
  const uint32_t data = 4 + 6 + 4 + 9 + 4 + 1 + 4;
  pak.u32(data).raw(std::string("A.BIN\0", 6)).u32(data + 2).raw(std::string("LONGER.X\0", 9)).u32(data + 7);
  pak.raw(std::string("\0", 1)).u32(0).raw("xxyyyyy");
  ASSERT_EQ(pak.size(), data + 7);
  const std::string pak_ini = "[W]\nFatRecord=D4Z256\nFatPos=Top\nCount=FirstPos\nLengthFromNext=1\nLastToEnd=0\nCheckTop=1\n";
  l = list_with(pak_ini, pak);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, (std::vector<Member>{{"A.BIN", 2, int32_t(data)}, {"LONGER.X", 5, int32_t(data + 2)}}));
  EXPECT_EQ(l->end, ARC_ITEM_END);
  // A name without its zero byte before the data, and a Z field that is not last, never match.
  Bytes cut;
  cut.u32(8).raw("NAMEXX");
  cut.raw("dd");
  EXPECT_FALSE(list_with(pak_ini, cut));
  EXPECT_FALSE(list_with("[W]\nFatRecord=Z12D4\nFatPos=Top\nCount=FirstPos\nLengthFromNext=1\nLastToEnd=0\n", pak));

  // Fixed records: the count is (first position - FAT position) / record size, which must divide.
  Bytes fixed;
  fixed.u32(16).u32(2).u32(18).u32(3).raw("aabbb");
  const std::string fixed_ini = "[F]\nFatRecord=D4L4\nFatPos=Top\nCount=FirstPos\nCheckTop=1\n";
  l = list_with(fixed_ini, fixed);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->members, (std::vector<Member>{{"00000000", 2, 16}, {"00000001", 3, 18}}));
  fixed.put32(0, 15);
  EXPECT_FALSE(list_with(fixed_ini, fixed));
}

// Installed game data, where the packages are: the first members as the packages hold them.
TEST(Layouts, InstalledGameData) {
  struct Case {
    const char* path;
    const char* format;
    Member first;
    size_t count;
  } cases[] = {
      {"/usr/share/games/jumpnbump/jumpbump.dat", "Jump 'n Bump DAT", {"bump.mod", 71776, 364}, 18},
      {"/usr/share/games/lierolibre/LIERO.SND", "Liero SND", {"SHOTGUN", 19758, 482}, 30},
      {"/usr/share/games/openttd/baseset/opensfx/opensfx.cat", "OpenTTD sound catalogue", {"00000000", 29146, 584}, 73},
      {"/usr/share/scummvm/grim-patch.lab", "LucasArts LAB", {"00000000", 214, 1017}, 30},
      {"/usr/share/scummvm/cryomni3d.dat", "CryOmni3D data", {"fr", 5792, 208}, 9},
      {"/usr/share/scummvm/flight-of-the-amazon-queen/queen.1c", "Queen resource table", {"020001P2.SB", 7001, 161106}, 7671},
      {"/usr/share/games/dink/dink/graphics/Bonuses/Barrels/dir.ff", "Dink Smallwood FF", {"BAR-01.BMP", 4104, 157}, 8},
      // The last of 7 runs to the end of the file; a list of names ending in zero bytes up to the data.
      {"/usr/share/scummvm/access.dat", "ScummVM Access data", {"00000000", 3608, 64}, 7},
      {"/usr/share/scummvm/kyra.dat", "Westwood PAK", {"00020060", 68, 61613}, 4739},
  };
  const Module& m = built_module();
  int found = 0;
  for (const Case& c : cases) {
    if (!kestel::file_exists(c.path)) continue;
    SCOPED_TRACE(c.path);
    ++found;
    m.load_format_module(module_path().c_str());
    auto listing = list_file(m, c.path);
    ASSERT_TRUE(listing);
    EXPECT_EQ(format_name(m, listing->format), c.format);
    ASSERT_EQ(listing->members.size(), c.count);
    EXPECT_EQ(listing->members.front(), c.first);
    // Every member inside the file.
    const int64_t size = kestel::file_size(c.path);
    for (const Member& e : listing->members) EXPECT_LE(int64_t(uint32_t(e.position)) + e.length, size) << e.name;
  }
  if (!found) GTEST_SKIP() << "no game-data package installed";
}

// The corpus, the samples and every written layout recognised alike by the description file
// before the additions and by the shipped one, except the new layouts themselves.
TEST(Layouts, AdditionsChangeNoEarlierRecognition) {
  std::vector<std::string> files;
  if (const char* corpus = std::getenv("KESTEL_CORPUS"); corpus && fs::is_directory(corpus))
    for (const auto& e : fs::recursive_directory_iterator(corpus))
      if (e.is_regular_file()) files.push_back(e.path().string());
  const std::string samples = temp_dir() + "/samples";
  fs::create_directories(samples);
  const std::string writer = bin_dir() + "/kestel-samples";
  if (files.empty() && !kestel::file_exists(writer))
    GTEST_SKIP() << "no corpus, and no sample writer in this build (the Windows one makes none)";
  if (kestel::file_exists(writer) && run({writer, samples}, samples) == 0)
    for (const auto& e : fs::recursive_directory_iterator(samples))
      if (e.is_regular_file()) files.push_back(e.path().string());
  // Reached with no files when the sample writer is there but fails or writes nothing; that is a
  // failure, not a skip.
  ASSERT_FALSE(files.empty());

  const std::string before = temp_dir() + "/before";
  // Only the description is copied. No before.so is needed, as the built module merely derives the
  // .ini path from the name it is told.
  fs::copy_file(SEVEN_FORMATS_INI, before + ".ini", fs::copy_options::overwrite_existing);
  const Module& m = built_module();
  // Gives the format's name, or an empty string for a refused file. Names are compared because an
  // index depends on the order of sections, which may differ between the two descriptions.
  auto recognised = [&](const std::string& module, const std::string& path) -> std::string {
    m.load_format_module(module.c_str());
    auto l = list_file(m, path);
    return l ? format_name(m, l->format) : "";
  };
  size_t archives = 0;
  for (const std::string& f : files) {
    const std::string old = recognised(before + ".so", f);
    EXPECT_EQ(recognised(module_path(), f), old) << f;
    archives += !old.empty();
  }
  // Two refusals compare equal, so without this the test would pass even if no file were
  // recognised at all.
  EXPECT_GT(archives, 0u);
  m.load_format_module(module_path().c_str());
}

}  // namespace
}  // namespace resource_test
