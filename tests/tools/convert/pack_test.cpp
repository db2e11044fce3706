// pack, add-member, replace-member, delete-member and the WAD round trip as users run them,
// every written archive read back by the readers written from the formats' layouts.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/table_readers.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using kestel::samples::Bytes;
using kestel::samples::Member;
using kestel::test::TableArchive;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<std::pair<std::string, Bytes>> contents(const std::optional<TableArchive>& a) {
  std::vector<std::pair<std::string, Bytes>> out;
  if (a)
    for (const auto& m : a->members) out.push_back({m.name, m.data});
  return out;
}

std::vector<std::pair<std::string, Bytes>> contents(const std::vector<Member>& members) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const Member& m : members) out.push_back({m.name, m.data});
  return out;
}

// A lump repeated with no marker before it, two maps with the same lump names, and markers
// around flats.
const std::vector<Member> kWad = {
    {"PLAYPAL", text("pal")}, {"DEMO", text("d1")},       {"DEMO", text("d2")},      {"MAP01", {}},
    {"THINGS", text("things 1")}, {"LINEDEFS", text("l1")}, {"MAP02", {}},           {"THINGS", text("t2")},
    {"LINEDEFS", text("lines 2")}, {"F_START", {}},        {"FLOOR0_1", Bytes(64, 9)}, {"F_END", {}},
};

class Packing : public ::testing::Test {
 protected:
  TempDir dir;
  std::optional<TableArchive> wad(const std::string& path) { return kestel::test::read_wad(bytes_of(path)); }
};

// extract keeps every repeated name and the order; pack --manifest gives the same members,
// order and bytes back.
TEST_F(Packing, AWadExtractedAndPackedBackWhole) {
  put(dir.file("maps.wad"), kestel::samples::wad(kWad, "IWAD"));
  Outcome run = convert(dir, {"extract", dir.file("maps.wad"), "-o", dir.file("x")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bytes_of(dir.file("x/maps.wad/MAP02/THINGS")), text("t2"));
  EXPECT_EQ(bytes_of(dir.file("x/maps.wad/MAP01/THINGS")), text("things 1"));
  EXPECT_TRUE(fs::exists(dir.file("x/maps.wad/MAP01/MAP01")));
  EXPECT_EQ(bytes_of(dir.file("x/maps.wad/DEMO")), text("d1"));
  EXPECT_EQ(bytes_of(dir.file("x/maps.wad/DEMO~2")), text("d2"));
  EXPECT_EQ(bytes_of(dir.file("x/maps.wad/FLOOR0_1")), Bytes(64, 9));

  run = convert(dir, {"pack", dir.file("new.wad"), "--manifest", dir.file("x/maps.wad.manifest")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Wrote " + dir.file("new.wad") + " (12 members, Doom IWAD)\n");
  const auto back = wad(dir.file("new.wad"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, "IWAD");
  EXPECT_EQ(contents(back), contents(kWad));
  for (const auto& m : back->members) EXPECT_EQ(m.position % 4, 0u) << m.name;

  // Edited by hand: a lump's file changed, and the manifest still puts it in its place.
  put(dir.file("x/maps.wad/MAP02/THINGS"), text("edited"));
  ASSERT_EQ(convert(dir, {"pack", dir.file("new.wad"), "--manifest", dir.file("x/maps.wad.manifest"), "--force",
                          "--format", "Doom PWAD"}).code, 0);
  std::vector<Member> edited = kWad;
  edited[7].data = text("edited");
  EXPECT_EQ(contents(wad(dir.file("new.wad"))), contents(edited));
  EXPECT_EQ(wad(dir.file("new.wad"))->kind, "PWAD");
}

TEST_F(Packing, FoldersPackWithTheirPathsAndReadBack) {
  fs::create_directories(dir.file("in/maps"));
  put(dir.file("in/maps/e1m1.bsp"), text("bsp"));
  put(dir.file("in/a.txt"), text("a"));
  put(dir.file("in/empty"), {});
  const std::vector<std::pair<std::string, Bytes>> pak_want = {{"a.txt", text("a")}, {"empty", {}}, {"maps/e1m1.bsp", text("bsp")}};
  ASSERT_EQ(convert(dir, {"pack", dir.file("out.pak"), dir.file("in")}).code, 0);
  EXPECT_EQ(contents(kestel::test::read_pak(bytes_of(dir.file("out.pak")))), pak_want);
  // SLF stores its folders with backslashes, as the game reads them.
  ASSERT_EQ(convert(dir, {"pack", dir.file("out.slf"), dir.file("in"), dir.file("in/a.txt")}).code, 0);
  const std::vector<std::pair<std::string, Bytes>> slf_want = {
      {"a.txt", text("a")}, {"empty", {}}, {"maps\\e1m1.bsp", text("bsp")}, {"a.txt", text("a")}};
  EXPECT_EQ(contents(kestel::test::read_slf(bytes_of(dir.file("out.slf")))), slf_want);
}

// add, replace and delete leave every other member byte for byte; MEMBER#K picks one of a
// repeated name.
TEST_F(Packing, AddReplaceDeleteKeepTheOtherMembers) {
  put(dir.file("maps.wad"), kestel::samples::wad(kWad));
  put(dir.file("NEWLUMP"), text("new"));
  put(dir.file("t.lmp"), text("replaced"));
  const std::string base = dir.file("maps.wad"), out = dir.file("out.wad");
  struct Case {
    std::vector<std::string> args;
    std::vector<Member> want;
  };
  std::vector<Member> added = kWad, replaced = kWad, deleted = kWad;
  added.push_back({"NEWLUMP", text("new")});
  replaced[7].data = text("replaced");
  deleted.erase(deleted.begin() + 10);
  deleted.erase(deleted.begin() + 2);
  const Case cases[] = {
      {{"add-member", base, dir.file("NEWLUMP")}, added},
      {{"replace-member", base, "THINGS#2", dir.file("t.lmp")}, replaced},
      {{"delete-member", base, "floor0_1", "DEMO#2"}, deleted},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out, "--force"});
    const Outcome run = convert(dir, args);
    ASSERT_EQ(run.code, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(contents(wad(out)), contents(c.want)) << c.args[0];
  }
  // In place, and a name that is not one member.
  ASSERT_EQ(convert(dir, {"delete-member", base, "PLAYPAL", "-o", base, "--force"}).code, 0);
  EXPECT_EQ(contents(wad(base)), contents(std::vector<Member>(kWad.begin() + 1, kWad.end())));
  const Bytes before = bytes_of(base);
  Outcome run = convert(dir, {"delete-member", base, "THINGS", "-o", base, "--force"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("2 members bear this name; say which with THINGS#1 to THINGS#2"), std::string::npos) << run.err;
  run = convert(dir, {"replace-member", base, "NOSUCH", dir.file("t.lmp"), "-o", base, "--force"});
  EXPECT_NE(run.err.find("NOSUCH: no such member"), std::string::npos) << run.err;
  EXPECT_EQ(bytes_of(base), before);
}

// Every refused write says why and leaves what was there.
TEST_F(Packing, RefusedWritesLeaveTheOldArchive) {
  put(dir.file("old.wad"), text("the old archive"));
  put(dir.file("TOOLONGNAME"), text("x"));
  put(dir.file("\xd0\xb4\xd0\xb0.txt"), text("x"));   // Cyrillic, which CP866 holds
  put(dir.file("\xe6\x97\xa5.txt"), text("x"));       // a CJK character, which it does not
  fs::create_directories(dir.file("in/sub"));
  put(dir.file("in/sub/A"), text("x"));
  put(dir.file("big"), Bytes(100000, 1));
  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"pack", dir.file("old.wad"), dir.file("TOOLONGNAME"), "--force"}, "TOOLONGNAME: longer than the 8 bytes"},
      {{"pack", dir.file("old.wad"), dir.file("in"), "--force"}, "has no folders"},
      {{"pack", dir.file("old.wad"), dir.file("\xe6\x97\xa5.txt"), "--force"}, "a character the archive's code page"},
      {{"pack", dir.file("old.wad"), dir.file("NOSUCH"), "--force"}, "no such file or folder"},
      {{"pack", dir.file("old.wad"), dir.file("big")}, "exists; not overwritten"},
      {{"pack", dir.file("old.zip"), dir.file("big")}, "no archive module writes .zip archives"},
      {{"pack", dir.file("old.wad"), dir.file("big"), "--format", "LucasArts LAB", "--force"}, "no archive module writes the format"},
  };
  for (const Case& c : cases) {
    const Outcome run = convert(dir, c.args);
    EXPECT_EQ(run.code, 1) << c.words;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(bytes_of(dir.file("old.wad")), text("the old archive"));
  }
  EXPECT_FALSE(fs::exists(dir.file("old.zip")));
  // A Cyrillic name goes into the archive in CP866, as the listing shows it back in UTF-8.
  ASSERT_EQ(convert(dir, {"pack", dir.file("cyr.pak"), dir.file("\xd0\xb4\xd0\xb0.txt")}).code, 0);
  EXPECT_EQ(kestel::test::read_pak(bytes_of(dir.file("cyr.pak")))->members[0].name, "\xa4\xa0.txt");
  EXPECT_EQ(convert(dir, {"list", dir.file("cyr.pak")}).out, "         1  \xd0\xb4\xd0\xb0.txt\n");

  // A full disk: the file-size limit cuts the write short, and the old archive stays whole.
  const Outcome full = run_program(dir, "/bin/sh",
                                   {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", bin_dir() + "/kestel-convert",
                                    "pack", dir.file("old.wad"), dir.file("big"), "--force"});
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_NE(full.err.find("nothing was replaced"), std::string::npos) << full.err;
  EXPECT_EQ(bytes_of(dir.file("old.wad")), text("the old archive"));
}

// The resource module's Delete through Ostrak, as the file manager's plug-in would run it.
TEST_F(Packing, OstrakDeletesFromAPackedArchive) {
  fs::create_directories(dir.file("in"));
  for (const char* name : {"A", "B", "C"}) put(dir.file(std::string("in/") + name), text(name));
  ASSERT_EQ(convert(dir, {"pack", dir.file("x.grp"), dir.file("in")}).code, 0);
  const Outcome run = run_program(dir, "Ostrak", {bin_dir() + "/resource.so", "d", dir.file("x.grp"), "b"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(convert(dir, {"list", dir.file("x.grp")}).out, "         1  A\n         1  C\n");
}

}  // namespace
