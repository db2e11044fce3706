// kestel-convert on DAT archives: members unpacked by the falldat module through its Extract
// give the same pictures as the loose files, and nothing of the unpacking is left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "archive/falldat/writer.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using kestel::falldat::WriteMember;

// The corpus's FRMs where it is at hand, else one written here.
std::map<std::string, kestel::samples::Bytes> frms() {
  // The map is keyed by file name, so callers walk the FRMs in name order whatever order they were
  // added in.
  std::map<std::string, kestel::samples::Bytes> out;
  const char* corpus = std::getenv("KESTEL_CORPUS");
  // A null pointer must not reach the std::string constructor, hence the fallback to "". Without
  // the variable this gives "/frm", which the test of corpus below keeps from being used.
  const std::string dir = std::string(corpus ? corpus : "") + "/frm";
  if (corpus && fs::is_directory(dir)) {
    for (const char* name : {"actioni.frm", "iface.frm", "chadn.frm", "mvenum.frm"}) out[name] = bytes_of(dir + "/" + name);
  } else {
    // The 12 bytes are 4 x 3, one for each pixel of the frame.
    out["hero.frm"] = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  }
  return out;
}

TEST(DatArchives, MembersExportLikeTheLooseFilesAndLeaveNothingBehind) {
  TempDir dir;
  fs::create_directories(dir.file("loose"));
  fs::create_directories(dir.file("tmp"));
  std::vector<WriteMember> members;
  int n = 0;
  for (const auto& [name, bytes] : frms()) {
    put(dir.file("loose/" + name), bytes);
    // The flag alternates, true for the first member, so a corpus of four FRMs gives two of each
    // kind; the single fallback FRM only gets true.
    members.push_back(WriteMember("art\\intrface\\" + name, bytes, n++ % 2 == 0));
  }
  // The text member is there to be counted as one that no plug-in takes.
  members.push_back(WriteMember("text\\readme.txt", {'h', 'i'}, true));
  put(dir.file("master.dat"), kestel::falldat::write_dat2(members));
  put(dir.file("fallout1.dat"), kestel::falldat::write_dat1(members));
  // This export is the reference for the comparison, made before TMPDIR is redirected.
  ASSERT_EQ(convert(dir, {"export", dir.file("loose"), "-o", dir.file("loose-out")}).code, 0);

  // The scratch files of the unpacking go to TMPDIR, which must be empty again afterwards.
  setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  const Outcome run = convert(dir, {"export", dir.file("master.dat"), dir.file("fallout1.dat"), "-o", dir.file("out")});
  // Restored before the assertion, because a failing ASSERT_EQ returns at once and would leave
  // TMPDIR set for later tests.
  unsetenv("TMPDIR");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
  size_t pngs = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("loose-out"))) {
    const std::string png = e.path().filename().string();
    for (const char* archive : {"master.dat", "fallout1.dat"}) {
      const std::string got = slurp(dir.file(std::string("out/") + archive + "/art/intrface/" + png));
      // Two empty results would compare equal, so emptiness is checked separately.
      EXPECT_FALSE(got.empty()) << archive << " " << png;
      EXPECT_EQ(got, slurp(e.path().string())) << archive << " " << png;
    }
    ++pngs;
  }
  // With no loose output the loop would check nothing and still pass.
  EXPECT_GT(pngs, 0u);

  const Outcome info = convert(dir, {"info", dir.file("master.dat"), dir.file("fallout1.dat")});
  ASSERT_EQ(info.code, 0) << info.err;
  // Every member but the text file is a picture: the one fallback FRM gives "2 members, 1
  // pictures", four corpus FRMs give "5 members, 4 pictures".
  const std::string counts = " archive, " + std::to_string(members.size()) + " members, " +
                             std::to_string(members.size() - 1) + " pictures, 1 members no plug-in takes\n";
  EXPECT_NE(info.out.find(dir.file("master.dat") + ": Fallout 2 DAT" + counts), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(dir.file("fallout1.dat") + ": Fallout 1 DAT" + counts), std::string::npos) << info.out;
}

// --module may be given several times; only the modules named are used, in that order.
TEST(DatArchives, ModulesNamedOnTheCommandLine) {
  TempDir dir;
  const auto hero = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  put(dir.file("game.dat"), kestel::falldat::write_dat2({WriteMember("HERO.FRM", hero, true)}));
  put(dir.file("doom.wad"), kestel::samples::wad({{"HERO.FRM", hero}}));
  const std::string resource = bin_dir() + "/resource.so", falldat = bin_dir() + "/falldat.so";
  const std::string dat = dir.file("game.dat"), wad = dir.file("doom.wad");

  EXPECT_EQ(convert(dir, {"info", dat, wad, "--module", resource, "--module", falldat}).code, 0);
  // Each archive is now tried with only the other format's module, so a refusal shows that the
  // unnamed module was not used.
  const Outcome only_resource = convert(dir, {"info", dat, "--module", resource});
  EXPECT_EQ(only_resource.code, 1);
  EXPECT_NE(only_resource.err.find("it is no archive"), std::string::npos) << only_resource.err;
  EXPECT_EQ(convert(dir, {"info", wad, "--module", falldat}).code, 1);
}

// A member whose stream is corrupt is an error line; the others are still exported.
TEST(DatArchives, CorruptMemberIsAnErrorAndTheRestIsExported) {
  TempDir dir;
  const auto hero = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  std::vector<uint8_t> broken = kestel::falldat::deflate_bytes({hero.data(), hero.size()});
  // XOR with 0xFF flips all eight bits, so the byte changes whatever its value was.
  broken[4] ^= 0xFF;
  // The corrupt member comes first, so exporting the second shows that the run goes on after the
  // error.
  put(dir.file("game.dat"),
      kestel::falldat::write_dat2({WriteMember("a\\bad.frm", hero, true, broken), WriteMember("b\\good.frm", hero, true)}));
  const Outcome run = convert(dir, {"export", dir.file("game.dat"), "-o", dir.file("out")});
  // One failed member makes the exit code 1 even though the other was written.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find(dir.file("game.dat") + ":a\\bad.frm: the archive module cannot unpack it"), std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(dir.file("out/game.dat/b/good.frm.page0.png")));
  // Not even the directory of the failed member may appear.
  EXPECT_FALSE(fs::exists(dir.file("out/game.dat/a")));
}

}  // namespace
