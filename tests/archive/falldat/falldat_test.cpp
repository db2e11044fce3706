// The falldat module as its hosts use it: loaded from bin/, called in the hosts' order, and
// driven through the built Ostrak. Archives are written here; the corpus adds a real one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/falldat/dat_layout.h"
#include "testing/dat_writer.h"
#include "files/save.h"
#include "host/archive/module.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

extern char** environ;

using namespace kestel;
using namespace kestel::falldat;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string bin_dir() {
  const char* bin = std::getenv("KESTEL_BIN");
  return bin && *bin ? bin : KESTEL_BIN_FALLBACK;
}
std::string module_path() { return bin_dir() + "/falldat.so"; }
std::string corpus(const std::string& rel) {
  const char* dir = std::getenv("KESTEL_CORPUS");
  return std::string(dir ? dir : "") + "/" + rel;
}

// Runs a program in cwd, its output thrown away; the exit code, or -1.
int run(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int code = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return code;
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of repeats among noise, so that both decoders meet literals and references.
    b[i] = (i / 64) % 2 ? uint8_t("Fallout "[i % 8]) : uint8_t(seed >> 24);
  }
  return b;
}

std::map<std::string, Bytes> tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    Bytes b;
    read_file(e.path().string(), b);
    out[fs::relative(e.path(), root).string()] = b;
  }
  return out;
}

struct Listed {
  std::string name;
  uint32_t length;
};

// The module loaded once per process, as Ostrak and kestel-convert load it.
const archive::ArchiveModule& module() {
  static const archive::ArchiveModule m = archive::ArchiveModule::load(module_path());
  return m;
}

// IsArchive, OpenArchive, the listing, and Extract of each member into out/<index>, while the
// archive is open. nullopt when the module refuses the file.
struct Opened {
  int32_t format = -1;
  std::vector<Listed> members;
  std::vector<int32_t> results;
};
std::optional<Opened> open_and_extract(const std::string& path, const std::string& out) {
  const archive::ModuleEntries& e = module().entries();
  if (!e.is_archive(path.c_str(), nullptr, 0)) return std::nullopt;
  Opened o;
  EXPECT_EQ(e.open_archive(path.c_str(), &o.format), 1);
  ArcItem item{};
  while (e.get_arc_item(&item, nullptr) == ARC_ITEM_OK) o.members.push_back({item.Name, item.Length});
  for (size_t i = 0; i < o.members.size(); ++i)
    o.results.push_back(e.extract((out + "/" + std::to_string(i)).c_str(), o.members[i].name.c_str()));
  EXPECT_EQ(e.close_archive(nullptr), 1);
  return o;
}

const std::vector<WriteMember> kMembers = {
    {"art\\intrface\\iface.frm", pattern(20000, 1), true},
    {"art\\critters\\hmjmpsaa.frm", pattern(700, 2), false},
    {"text\\english\\game\\misc.msg", text("{100}{}{Hello}\n{101}{}{Hello again, hello again}\n"), true},
    {"sound\\empty.acm", {}, true},
    {"empty.txt", {}, false},
    {"color.pal", pattern(768, 3), false},
};

struct Generation {
  const char* name;
  std::vector<uint8_t> (*write)(const std::vector<WriteMember>&);
  int32_t format;
};
const Generation kGenerations[] = {{"DAT2", write_dat2, 0}, {"DAT1", write_dat1, 1}};

TEST(Falldat, WrittenArchivesRoundTripThroughTheModuleAndOstrak) {
  ASSERT_TRUE(module().loaded());
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    const std::string path = dir.file("game.dat");
    const Bytes archive = g.write(kMembers);
    ASSERT_TRUE(write_file_replacing(path, archive.data(), archive.size()));

    fs::create_directory(dir.file("direct"));
    std::optional<Opened> o = open_and_extract(path, dir.file("direct"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->format, g.format);
    ASSERT_EQ(o->members.size(), kMembers.size());
    for (size_t i = 0; i < kMembers.size(); ++i) {
      EXPECT_EQ(o->members[i].name, kMembers[i].name);
      EXPECT_EQ(o->members[i].length, kMembers[i].data.size());
      EXPECT_EQ(o->results[i], 0) << kMembers[i].name;
      Bytes got;
      EXPECT_TRUE(read_file(dir.file("direct/" + std::to_string(i)), got));
      EXPECT_EQ(got, kMembers[i].data) << kMembers[i].name;
    }

    // Ostrak x with an empty list: every member, with its folders.
    fs::create_directory(dir.file("x"));
    ASSERT_TRUE(write_file_replacing(dir.file("all.lst"), "", 0));
    EXPECT_EQ(run({bin_dir() + "/Ostrak", module_path(), "x", path, "@" + dir.file("all.lst")}, dir.file("x")), 0);
    std::map<std::string, Bytes> want;
    for (const WriteMember& m : kMembers) {
      std::string rel = m.name;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      want[rel] = m.data;
    }
    EXPECT_EQ(tree(dir.file("x")), want);
  }
}

TEST(Falldat, FormatNamesAndCommands) {
  const archive::ModuleEntries& e = module().entries();
  char name[64], ext[260];
  ASSERT_EQ(e.get_format_name(0, name, ext), 1);
  EXPECT_STREQ(name, "Fallout 2 DAT");
  EXPECT_STREQ(ext, "dat");
  ASSERT_EQ(e.get_format_name(1, name, ext), 1);
  EXPECT_STREQ(name, "Fallout 1 DAT");
  EXPECT_EQ(e.get_format_name(2, name, ext), 0);
  char command[600] = "untouched";
  EXPECT_EQ(e.get_default_commands(0, 2, command), 0);
  EXPECT_STREQ(command, "untouched");
  ASSERT_EQ(e.get_default_commands(0, 1, command), 1);
  EXPECT_EQ(std::string(command), "Ostrak    \"" + module_path() + "\" e %%A @%%LM*");
}

// A name may repeat: Extract right after GetArcItem gives the member just listed, as Ostrak
// and other hosts call it.
TEST(Falldat, RepeatedNamesExtractTheMemberJustListed) {
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.name);
    TempDir dir;
    const Bytes archive = g.write({WriteMember("art\\b.txt", text("first"), true), WriteMember("art\\b.txt", text("second!"), false)});
    ASSERT_TRUE(write_file_replacing(dir.file("dup.dat"), archive.data(), archive.size()));
    const archive::ModuleEntries& e = module().entries();
    ASSERT_EQ(e.is_archive(dir.file("dup.dat").c_str(), nullptr, 0), 1);
    ASSERT_EQ(e.open_archive(nullptr, nullptr), 1);
    ArcItem item{};
    for (const char* want : {"first", "second!"}) {
      ASSERT_EQ(e.get_arc_item(&item, nullptr), ARC_ITEM_OK);
      ASSERT_EQ(e.extract(dir.file("out").c_str(), item.Name), 0);
      Bytes got;
      ASSERT_TRUE(read_file(dir.file("out"), got));
      EXPECT_EQ(got, text(want));
    }
    e.close_archive(nullptr);
  }
}

// A host that calls Extract on a name holding a link (without clearing it first, or with a link
// planted after it did) gets the member under that name; the link's target keeps its bytes.
TEST(Falldat, ExtractReplacesALinkAtTheNameInsteadOfWritingThroughIt) {
  TempDir dir;
  const Bytes archive = kGenerations[0].write({WriteMember("a.txt", text("member"), true)});
  ASSERT_TRUE(write_file_replacing(dir.file("one.dat"), archive.data(), archive.size()));
  ASSERT_TRUE(write_file_replacing(dir.file("victim"), "old", 3));
  std::filesystem::create_symlink(dir.file("victim"), dir.file("out"));
  const archive::ModuleEntries& e = module().entries();
  ASSERT_EQ(e.is_archive(dir.file("one.dat").c_str(), nullptr, 0), 1);
  ASSERT_EQ(e.open_archive(nullptr, nullptr), 1);
  ArcItem item{};
  ASSERT_EQ(e.get_arc_item(&item, nullptr), ARC_ITEM_OK);
  EXPECT_EQ(e.extract(dir.file("out").c_str(), item.Name), 0);
  e.close_archive(nullptr);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out")));
  Bytes got;
  ASSERT_TRUE(read_file(dir.file("out"), got));
  EXPECT_EQ(got, text("member"));
  ASSERT_TRUE(read_file(dir.file("victim"), got));
  EXPECT_EQ(got, Bytes({'o', 'l', 'd'}));
}

// LZSS bytes written by hand: literals and a reference, a stored block, and a reference into
// the next block's window, which starts afresh as blanks.
TEST(Falldat, Dat1LzssBlocksDecodeAsTheFormatSays) {
  const Bytes packed = {0x00, 0x05, 0x03, 'A', 'B', 0xEE, 0xF1,  // AB, then 4 from slot 4078
                        0x80, 0x02, 'C',  'D',                   // stored
                        0x00, 0x03, 0x00, 0xEE, 0xF0,            // 3 from slot 4078: blanks
                        0x00, 0x00};
  TempDir dir;
  WriteMember m{"hand.bin", text("ABABABCD   "), true, packed};
  const Bytes archive = write_dat1({m});
  ASSERT_TRUE(write_file_replacing(dir.file("hand.dat"), archive.data(), archive.size()));
  std::optional<Opened> o = open_and_extract(dir.file("hand.dat"), dir.path());
  ASSERT_TRUE(o);
  ASSERT_EQ(o->results, std::vector<int32_t>{0});
  Bytes got;
  ASSERT_TRUE(read_file(dir.file("0"), got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "ABABABCD   ");
}

// Every cut of a small archive is refused, or each member either comes out whole or fails
// with a code and no file.
TEST(Falldat, CutArchivesFailCleanly) {
  const std::vector<WriteMember> small = {{"a\\b.txt", text("abcabcabcabcabc!"), true}, {"c", text("stored"), false}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.name);
    const Bytes whole = g.write(small);
    TempDir dir;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const std::string path = dir.file("cut.dat");
      ASSERT_TRUE(write_file_replacing(path, whole.data(), cut));
      fs::remove_all(dir.file("out"));
      fs::create_directory(dir.file("out"));
      std::optional<Opened> o = open_and_extract(path, dir.file("out"));
      if (!o) continue;
      ADD_FAILURE() << "a cut at " << cut << " of " << whole.size() << " was taken";
    }
  }
}

// Entries whose claims do not hold: the module refuses the archive where the directory shows
// it, else Extract fails with a code and leaves no file, also under Ostrak.
TEST(Falldat, CorruptMembersLeaveNoFile) {
  struct Case {
    const char* what;
    bool dat1;
    void (*spoil)(Bytes& archive, size_t entry_tail, size_t data_offset);
    bool recognised;
  };
  // entry_tail: where the member's fixed fields start; data_offset: its packed bytes.
  const Case cases[] = {
      {"DAT2 packed size past the directory", false,
       [](Bytes& a, size_t t, size_t) { put_u32le(&a[t + dat2::kEntryPacked], 100000); }, false},
      {"DAT2 unpacked size larger than the stream gives", false,
       [](Bytes& a, size_t t, size_t) { put_u32le(&a[t + dat2::kEntryUnpacked], 4001); }, true},
      {"DAT2 unpacked size smaller than the stream gives", false,
       [](Bytes& a, size_t t, size_t) { put_u32le(&a[t + dat2::kEntryUnpacked], 3999); }, true},
      {"DAT2 corrupt stream", false, [](Bytes& a, size_t, size_t d) { a[d + 5] ^= 0x55; }, true},
      {"DAT2 unknown method", false, [](Bytes& a, size_t t, size_t) { a[t + dat2::kEntryMethod] = 7; }, false},
      {"DAT1 packed size past the end", true,
       [](Bytes& a, size_t t, size_t) { put_u32be(&a[t + dat1::kEntryPacked], 100000); }, false},
      {"DAT1 unpacked size larger than the stream gives", true,
       [](Bytes& a, size_t t, size_t) { put_u32be(&a[t + dat1::kEntryUnpacked], 4001); }, true},
      {"DAT1 unpacked size smaller than the stream gives", true,
       [](Bytes& a, size_t t, size_t) { put_u32be(&a[t + dat1::kEntryUnpacked], 3999); }, true},
      {"DAT1 block running past the stream", true, [](Bytes& a, size_t, size_t d) { a[d] = 0x7F; }, true},
      {"DAT1 unknown attributes", true,
       [](Bytes& a, size_t t, size_t) { put_u32be(&a[t + dat1::kEntryAttributes], 0x80); }, false},
  };
  const std::vector<WriteMember> one = {{"m\\member.bin", pattern(4000, 9), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes a = c.dat1 ? write_dat1(one) : write_dat2(one);
    size_t tail = 0, data = 0;
    if (c.dat1) {
      // Header, folder name "m", folder block, then the entry's name.
      tail = dat1::kHeaderSize + 2 + dat1::kFolderBlockSize + 1 + std::string("member.bin").size();
      data = ByteView(a.data(), a.size()).u32be(tail + dat1::kEntryOffset);
    } else {
      const size_t dir_size = ByteView(a.data(), a.size()).u32le(a.size() - dat2::kFooterSize);
      tail = a.size() - dat2::kFooterSize - dir_size + dat2::kCountSize + 4 + std::string("m\\member.bin").size();
      data = 0;
    }
    c.spoil(a, tail, data);
    TempDir dir;
    const std::string path = dir.file("bad.dat");
    ASSERT_TRUE(write_file_replacing(path, a.data(), a.size()));
    fs::create_directory(dir.file("out"));
    std::optional<Opened> o = open_and_extract(path, dir.file("out"));
    ASSERT_EQ(bool(o), c.recognised);
    if (o) {
      ASSERT_EQ(o->results.size(), 1u);
      EXPECT_NE(o->results[0], 0);
    }
    const int code = run({bin_dir() + "/Ostrak", module_path(), "x", path, "m\\member.bin"}, dir.file("out"));
    EXPECT_EQ(code, c.recognised ? o->results[0] : 105);
    EXPECT_TRUE(tree(dir.file("out")).empty());
  }
}

TEST(Falldat, TakesNoOtherCorpusFile) {
  const std::string root = corpus("");
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus";
  const archive::ModuleEntries& e = module().entries();
  int taken = 0;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    const bool dat = f.path().filename() == "sfall.dat";
    EXPECT_EQ(e.is_archive(f.path().c_str(), nullptr, 0), dat ? 1 : 0) << f.path();
    e.close_archive(nullptr);
    taken += dat;
  }
  EXPECT_EQ(taken, 1);
}

// The real DAT2 of the corpus, extracted by Ostrak and by an independent reader.
TEST(Falldat, CorpusDat2MatchesAnIndependentReader) {
  const std::string sfall = corpus("fallout-dat2/sfall.dat");
  if (!fs::exists(sfall)) GTEST_SKIP() << "no corpus";
  if (run({"python3", "-c", "import zlib"}, "/") != 0) GTEST_SKIP() << "no python3";
  TempDir dir;
  fs::create_directory(dir.file("ostrak"));
  fs::create_directory(dir.file("reference"));
  ASSERT_TRUE(write_file_replacing(dir.file("all.lst"), "", 0));
  ASSERT_EQ(run({bin_dir() + "/Ostrak", module_path(), "x", sfall, "@" + dir.file("all.lst")}, dir.file("ostrak")), 0);
  ASSERT_EQ(run({"python3", DAT2_REFERENCE, sfall, dir.file("reference")}, "/"), 0);
  const auto got = tree(dir.file("ostrak"));
  EXPECT_EQ(got.size(), 17u);
  EXPECT_EQ(got, tree(dir.file("reference")));
  // The FRMs inside are the corpus's loose ones.
  Bytes loose;
  ASSERT_TRUE(read_file(corpus("frm/iface.frm"), loose));
  EXPECT_EQ(got.at("art/intrface/iface.frm"), loose);
}

}  // namespace

namespace {

struct Counted {
  uint64_t total = 0;
  size_t largest = 0;
  uint64_t sum = 0;  // of the bytes, to tell zeros from anything else
  int32_t stop_after = -1;  // pieces taken before the sink fails; -1 never
};

int32_t KESTEL_HOSTCALL count_piece(void* sink, const void* data, int32_t size) {
  auto& c = *static_cast<Counted*>(sink);
  if (c.stop_after == 0) return 0;
  if (c.stop_after > 0) --c.stop_after;
  c.total += uint64_t(size);
  c.largest = std::max(c.largest, size_t(size));
  for (int32_t i = 0; i < size; ++i) c.sum += static_cast<const uint8_t*>(data)[i];
  return 1;
}

}  // namespace

// ExtractTo hands a member over in pieces of a megabyte as it is inflated, never the whole of
// it at once, so a member that claims (and holds) a hundred megabytes costs no more memory
// than a small one; a stream that gives more or less than its claim fails, as does the sink.
TEST(Falldat, ExtractToStreamsInPiecesAndChecksTheClaim) {
  TempDir dir;
  const uint64_t big = uint64_t(96) << 20;
  const Bytes bomb = deflate_zeros(big);
  ASSERT_LT(bomb.size(), size_t(1) << 20);
  Bytes small = pattern(5000, 9);
  std::vector<WriteMember> members = {
      {"BIG.FRM", {}, true, bomb},
      {"SMALL.FRM", small, true},
      {"STORED.FRM", small, false},
  };
  Bytes dat = write_dat2(members);
  // The writer records data's size as the claim: set BIG's claim to what its stream holds.
  const size_t dir_at = dat.size() - 8 - ByteView(dat.data(), dat.size()).u32le(dat.size() - 8);
  put_u32le(&dat[dir_at + 4 + 4 + 7 + 1], uint32_t(big));
  const std::string path = dir.file("big.dat");
  ASSERT_TRUE(write_file_replacing(path, dat.data(), dat.size()));
  const archive::ModuleEntries& e = module().entries();
  ASSERT_TRUE(e.extract_to);
  ASSERT_EQ(e.is_archive(path.c_str(), nullptr, 0), 1);
  int32_t format = -1;
  ASSERT_EQ(e.open_archive(path.c_str(), &format), 1);
  Counted c;
  EXPECT_EQ(e.extract_to("BIG.FRM", count_piece, &c), 0);
  EXPECT_EQ(c.total, big);
  EXPECT_EQ(c.sum, 0u);
  EXPECT_LE(c.largest, size_t(1) << 20);
  for (const char* name : {"SMALL.FRM", "stored.frm"}) {
    Counted s;
    EXPECT_EQ(e.extract_to(name, count_piece, &s), 0) << name;
    EXPECT_EQ(s.total, small.size()) << name;
  }
  Counted refusing;
  refusing.stop_after = 3;
  EXPECT_EQ(e.extract_to("BIG.FRM", count_piece, &refusing), 6);  // the sink failed
  EXPECT_EQ(refusing.total, uint64_t(3) << 20);
  EXPECT_EQ(e.close_archive(nullptr), 1);

  // A claim one byte short of the stream, or one byte past it: corrupt, found as it inflates.
  for (int64_t off : {-1, 1}) {
    put_u32le(&dat[dir_at + 4 + 4 + 7 + 1], uint32_t(int64_t(big) + off));
    ASSERT_TRUE(write_file_replacing(path, dat.data(), dat.size()));
    ASSERT_EQ(e.is_archive(path.c_str(), nullptr, 0), 1);
    ASSERT_EQ(e.open_archive(path.c_str(), &format), 1);
    Counted wrong;
    EXPECT_EQ(e.extract_to("BIG.FRM", count_piece, &wrong), 4) << off;
    EXPECT_LE(wrong.total, big) << off;
    EXPECT_EQ(e.close_archive(nullptr), 1);
  }
}

// Members are found by name in the same time however many there are: 20,000 members, each
// extracted by name, in reverse order and in another case.
TEST(Falldat, ManyMembersAreFoundByNameInAnyCase) {
  TempDir dir;
  std::vector<WriteMember> members;
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "art\\m%05d.frm", i);
    members.push_back({name, Bytes{uint8_t(i), uint8_t(i >> 8)}, false});
  }
  members.push_back({"ART\\M00007.FRM", Bytes{1}, false});  // a second of that name in another case
  const Bytes dat = write_dat2(members);
  const std::string path = dir.file("many.dat");
  ASSERT_TRUE(write_file_replacing(path, dat.data(), dat.size()));
  const archive::ModuleEntries& e = module().entries();
  ASSERT_EQ(e.is_archive(path.c_str(), nullptr, 0), 1);
  int32_t format = -1;
  ASSERT_EQ(e.open_archive(path.c_str(), &format), 1);
  for (int i = 19999; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "ART\\M%05d.FRM", i);
    Counted c;
    ASSERT_EQ(e.extract_to(name, count_piece, &c), 0) << name;
    EXPECT_EQ(c.total, i == 7 ? 1u : 2u) << name;  // the exact name first, then any case
    if (i != 7) {
      EXPECT_EQ(c.sum, uint64_t(uint8_t(i)) + uint8_t(i >> 8)) << name;
    }
  }
  EXPECT_EQ(e.extract_to("art\\nothing.frm", count_piece, nullptr), 2);
  EXPECT_EQ(e.close_archive(nullptr), 1);
}
