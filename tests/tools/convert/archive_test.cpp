// kestel-convert on archives: members are pictures of their own, exported like loose files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <set>

#include "platform/bytes.h"
#include "tools/samples/drawing.h"
#include "tool_runner.h"

namespace {

using namespace kestel::samples;
namespace fs = std::filesystem;

// Draws one test picture and maps its inks to palette indexes, in the order draw returns them. The
// lookup uses at(), which throws for an ink that has no entry, so a new ink in the drawing needs
// an index here too. Width and height are narrowed to 16 bits.
IndexedFrame frame(int w, int h, int k) {
  const std::map<Ink, uint8_t> index = {{Ink::Red, 1}, {Ink::Green, 5}, {Ink::Blue, 10},
                                        {Ink::White, 220}, {Ink::Mark, 228}, {Ink::Hole, 0}};
  IndexedFrame f{uint16_t(w), uint16_t(h), {}};
  for (Ink ink : draw(w, h, k)) f.pixels.push_back(index.at(ink));
  return f;
}

// Holds the same two pictures twice: as bytes to be packed into archives, and as files in the
// loose folder whose export is the reference. note is plain text that stands for a member no
// plug-in takes.
struct Archives : ::testing::Test {
  TempDir dir;
  Bytes sti, hero, note = {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'};

  void SetUp() override {
    fs::create_directories(dir.file("loose"));
    const std::string path = dir.file("loose/anim.sti");
    // Makes an empty-handed start: the new file only has to exist so that the import below can
    // fill it.
    ASSERT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
    QImage image(14, 10, QImage::Format_ARGB32);
    const std::vector<Ink> inks = draw(14, 10, 0);
    // Holes become fully transparent and every other ink opaque. Red follows the column, 40 * (x %
    // 6) + 10, so it runs from 10 at x = 0 to 210 at x = 5 and starts again at x = 6.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 14; ++x)
        image.setPixel(x, y, inks[size_t(y * 14 + x)] == Ink::Hole ? qRgba(0, 0, 0, 0) : qRgb(40 * (x % 6) + 10, 200, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(dir.file("page.png"))));
    // The page is given twice because the tests look for both page0 and page1 of this picture.
    // Input and output are the same path, which is why --force is passed.
    ASSERT_EQ(convert(dir, {"import", path, dir.file("page.png"), dir.file("page.png"), "-o", path, "--force"}).code, 0);
    // Read only after the import, so that the archived bytes equal the finished loose file.
    sti = bytes_of(path);
    hero = frm({frame(9, 7, 0), frame(9, 7, 1)});
    put(dir.file("loose/hero.frm"), hero);
  }

  // Has something to read only once the test itself has exported the loose folder to loose-out;
  // SetUp does not do that.
  std::string loose_png(const std::string& name) { return slurp(dir.file("loose-out/" + name)); }
};

TEST_F(Archives, SlfAndWadMembersExportLikeTheSamePicturesAsLooseFiles) {
  // The text member comes last in one archive and between the pictures in the other, so skipping
  // it must not end the walk through the members.
  put(dir.file("maps.slf"), slf({{"ANIMS\\ANIM.STI", sti}, {"ART\\HERO.FRM", hero}, {"readme.txt", note}}));
  put(dir.file("doom.wad"), wad({{"ANIM.STI", sti}, {"README", note}, {"HERO.FRM", hero}}));
  ASSERT_EQ(convert(dir, {"export", dir.file("loose"), "-o", dir.file("loose-out")}).code, 0);

  const Outcome run = convert(dir, {"export", dir.file("maps.slf"), dir.file("doom.wad"), "-o", dir.file("out"), "-j", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Maps each path in the output to its loose counterpart. The archive's file name becomes a
  // folder, backslashes in a member name become folders below it, and the member's letter case is
  // kept.
  const std::map<std::string, std::string> same = {
      {"maps.slf/ANIMS/ANIM.STI.page0.png", "anim.sti.page0.png"}, {"maps.slf/ANIMS/ANIM.STI.page1.png", "anim.sti.page1.png"},
      {"maps.slf/ART/HERO.FRM.page0.png", "hero.frm.page0.png"},   {"maps.slf/ART/HERO.FRM.page1.png", "hero.frm.page1.png"},
      {"doom.wad/ANIM.STI.page1.png", "anim.sti.page1.png"},       {"doom.wad/HERO.FRM.page1.png", "hero.frm.page1.png"}};
  for (const auto& [member, loose] : same) {
    const std::string got = slurp(dir.file("out/" + member));
    // Checked on its own, because two empty strings would pass the comparison below.
    EXPECT_FALSE(got.empty()) << member;
    EXPECT_EQ(got, loose_png(loose)) << member;
  }
  size_t files = 0;
  // The condition adds 0 or 1 per entry. Two archives with two pictures of two pages each give 2 *
  // 2 * 2 = 8.
  for (const auto& e : fs::recursive_directory_iterator(dir.file("out"))) files += e.is_regular_file() && e.path().extension() == ".png";
  EXPECT_EQ(files, 8u) << "no file for the text members";

  const Outcome info = convert(dir, {"info", dir.file("maps.slf")});
  ASSERT_EQ(info.code, 0) << info.err;
  // Here the member keeps its name as stored, backslashes included, unlike in the export paths.
  EXPECT_NE(info.out.find(dir.file("maps.slf") + ":ANIMS\\ANIM.STI\n  plug-in  jagimg.so\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(dir.file("maps.slf") + ":ART\\HERO.FRM\n  plug-in  falimg.so\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(dir.file("maps.slf") + ": Jagged Alliance 2 SLF archive, 3 members, 2 pictures, 1 members no plug-in takes\n"),
            std::string::npos) << info.out;

  const Outcome json = convert(dir, {"info", "--json", dir.file("doom.wad")});
  const std::vector<std::string> objects = lines(json.out);
  // One object per line: the two pictures, then the summary of the archive. The text member gets
  // none, so HERO.FRM is at index 1 although it is the third member.
  ASSERT_EQ(objects.size(), 3u) << json.out;
  const QJsonObject member = QJsonDocument::fromJson(QByteArray::fromStdString(objects[1])).object();
  EXPECT_EQ(member["member"].toString(), "HERO.FRM");
  EXPECT_EQ(member["archive"].toString().toStdString(), dir.file("doom.wad"));
  EXPECT_EQ(member["pageCount"].toInt(), 2);
  const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(objects[2])).object();
  EXPECT_EQ(summary["format"].toString(), "Doom PWAD");
  EXPECT_EQ(summary["members"].toInt(), 3);
  EXPECT_EQ(summary["pictures"].toInt(), 2);
  EXPECT_EQ(summary["others"].toInt(), 1);

  // Archives met in folders are looked into too, and sheets work for members.
  fs::create_directories(dir.file("game/data"));
  // The output keeps the path below the folder that was named, so game/data/maps.slf ends up under
  // sheets/data/maps.slf.
  fs::copy_file(dir.file("maps.slf"), dir.file("game/data/maps.slf"));
  ASSERT_EQ(convert(dir, {"export", dir.file("game"), "-o", dir.file("sheets"), "--sheet"}).code, 0);
  EXPECT_TRUE(fs::exists(dir.file("sheets/data/maps.slf/ANIMS/ANIM.STI.sheet.png")));
  EXPECT_TRUE(fs::exists(dir.file("sheets/data/maps.slf/ART/HERO.FRM.sheet.txt")));
}

TEST_F(Archives, AMemberOutsideTheArchiveIsNamedAndTheOthersAreExported) {
  Bytes archive = wad({{"ANIM.STI", sti}, {"LOST.STI", sti}, {"HERO.FRM", hero}});
  // The directory follows the data; point the second entry's data past the end of the file.
  const size_t directory = archive.size() - 3 * 16;
  // Each directory entry takes 16 bytes and begins with the data offset, so directory + 16 is the
  // offset of LOST.STI. The new offset is still inside the file, ten bytes before its end; it is
  // the unchanged size that carries the data past it.
  kestel::put_u32le(archive.data() + directory + 16, uint32_t(archive.size() - 10));
  put(dir.file("cut.wad"), archive);
  const Outcome run = convert(dir, {"export", dir.file("cut.wad"), "-o", dir.file("out")});
  // One bad member makes the exit status 1 even though the pictures before and after it are
  // written.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find(dir.file("cut.wad") + ":LOST.STI: its data lies outside the archive"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(dir.file("out/cut.wad/ANIM.STI.page1.png")));
  EXPECT_TRUE(fs::exists(dir.file("out/cut.wad/HERO.FRM.page1.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/cut.wad/LOST.STI.page0.png")));
  EXPECT_EQ(convert(dir, {"info", dir.file("cut.wad")}).code, 1);
}

TEST_F(Archives, AMemberListThatBreaksOffIsReportedAfterItsMembers) {
  // An eight-byte marker followed by one whole picture. No member name is stored, so the one.sti
  // expected below comes from the module.
  Bytes archive = {'C', 'U', 'T', 'L', 'I', 'S', 'T', '!'};
  const Bytes picture = bytes_of(dir.file("loose/anim.sti"));
  archive.insert(archive.end(), picture.begin(), picture.end());
  put(dir.file("odd.cut"), archive);
  // --module names another module; the one beside the program does not know this archive.
  const std::string module = CUT_LIST_MODULE;
  const Outcome run = convert(dir, {"export", dir.file("odd.cut"), "--module", module, "-o", dir.file("out")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find(dir.file("odd.cut") + ": the member list cannot be read past member 1"), std::string::npos) << run.err;
  // The member read before the list broke off must still be exported, in spite of the exit status.
  EXPECT_EQ(slurp(dir.file("out/odd.cut/one.sti.page1.png")).empty(), false);
  EXPECT_NE(convert(dir, {"info", dir.file("odd.cut"), "--module", module}).out.find(": Cut list archive, 1 members, 1 pictures"),
            std::string::npos);
  EXPECT_EQ(convert(dir, {"info", dir.file("odd.cut")}).code, 1) << "the default module does not take it";
  // --why asks the module that took the file, not a copy of some module linked in.
  const Outcome why = convert(dir, {"info", "--why", dir.file("odd.cut"), "--module", module});
  EXPECT_NE(why.out.find(": Cut list archive, 1 members, 1 pictures"), std::string::npos) << why.out;
  EXPECT_NE(why.out.find("\n  cut list: the module's own report\n"), std::string::npos) << why.out;
}

TEST_F(Archives, HostileMemberNamesStayInsideTheOutputFolder) {
  // Four cases: a climb to parent folders, which is refused; a drive prefix and leading
  // backslashes, which are dropped; and a folder called ..x, which is an ordinary name because
  // only a whole component of two dots climbs.
  put(dir.file("evil.slf"), slf({{"..\\..\\escape.sti", sti}, {"C:\\games\\drive.sti", sti}, {"\\\\lead.sti", sti},
                                 {"ok\\..x\\fine.sti", sti}}));
  // The output folder sits this deep so that an escaped file would still land in the temporary
  // folder, where the scan below finds it: two steps up from deep/er/out/evil.slf is deep/er.
  fs::create_directories(dir.file("deep/er"));
  const Outcome run = convert(dir, {"export", dir.file("evil.slf"), "-o", dir.file("deep/er/out")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("..\\..\\escape.sti: the member name is not a safe path"), std::string::npos) << run.err;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
  EXPECT_TRUE(fs::exists(dir.file("deep/er/out/evil.slf/games/drive.sti.page0.png")));
  EXPECT_TRUE(fs::exists(dir.file("deep/er/out/evil.slf/lead.sti.page0.png")));
  EXPECT_TRUE(fs::exists(dir.file("deep/er/out/evil.slf/ok/..x/fine.sti.page0.png")));
}

TEST_F(Archives, MembersAreSelectedByShellPatternsInAnyCase) {
  put(dir.file("maps.slf"), slf({{"ANIMS\\ANIM.STI", sti}, {"ANIMS\\WALK.STI", sti}, {"ART\\HERO.FRM", hero}, {"readme.txt", note}}));
  struct Case {
    std::vector<const char*> patterns;
    std::vector<const char*> exported;
  } cases[] = {
      {{"*.STI"}, {"ANIMS/ANIM.STI", "ANIMS/WALK.STI"}},
      {{"*.sti"}, {"ANIMS/ANIM.STI", "ANIMS/WALK.STI"}},  // archive names have no case
      {{"ANIMS\\*"}, {"ANIMS/ANIM.STI", "ANIMS/WALK.STI"}},
      {{"anims/w*"}, {"ANIMS/WALK.STI"}},                 // slash and backslash are the same
      {{"art"}, {"ART/HERO.FRM"}},                        // a folder's name selects what it holds
      {{"A*"}, {"ANIMS/ANIM.STI", "ANIMS/WALK.STI", "ART/HERO.FRM"}},
      {{"art/hero.frm", "ANIMS/ANIM.ST?"}, {"ANIMS/ANIM.STI", "ART/HERO.FRM"}},
      {{"ANIM"}, {}},                                     // no prefix rule
  };
  for (const Case& c : cases) {
    // Files left from the previous case would otherwise be counted for this one.
    fs::remove_all(dir.file("out"));
    std::vector<std::string> args = {"export", dir.file("maps.slf"), "-o", dir.file("out")};
    // The option is repeated once per pattern, and a member is exported when any one of them
    // matches.
    for (const char* p : c.patterns) args.insert(args.end(), {"--members", p});
    const Outcome run = convert(dir, args);
    // A selection that matches nothing ends with status 3, not with success.
    EXPECT_EQ(run.code, c.exported.empty() ? 3 : 0) << c.patterns[0] << run.err;
    std::set<std::string> got, want;
    // With nothing selected the folder may not exist, and the iterator would throw on it. Only
    // page0 files are looked at, so a picture with two pages counts once.
    if (fs::exists(dir.file("out")))
      for (const auto& e : fs::recursive_directory_iterator(dir.file("out")))
        if (e.is_regular_file() && e.path().string().find(".page0.png") != std::string::npos) {
          std::string rel = fs::relative(e.path(), dir.file("out/maps.slf")).string();
          // Cuts the ten characters of .page0.png, so ANIMS/WALK.STI.page0.png becomes
          // ANIMS/WALK.STI.
          got.insert(rel.substr(0, rel.size() - 10));
        }
    for (const char* name : c.exported) want.insert(name);
    EXPECT_EQ(got, want) << c.patterns[0];
  }
  // readme.txt is not selected by *.STI (the old list-file rule took it as a prefix up to '*').
  const Outcome info = convert(dir, {"info", dir.file("maps.slf"), "--members=*.STI"});
  // The counts cover the selected members only: two of the four, with no others left over.
  EXPECT_NE(info.out.find(": Jagged Alliance 2 SLF archive, 2 members, 2 pictures, 0 members"), std::string::npos) << info.out;
}

// Workers find out which files met in folders are pictures; the rest come back to be sorted
// out: archives exported member by member, unreadable files named, others only counted.
TEST_F(Archives, FilesInFoldersThatAreNoPicturesAreSortedOutAfterTheWorkers) {
  fs::create_directories(dir.file("game/data"));
  fs::copy_file(dir.file("loose/anim.sti"), dir.file("game/anim.sti"));
  put(dir.file("game/data/maps.slf"), slf({{"ANIMS\\ANIM.STI", sti}, {"ART\\HERO.FRM", hero}, {"readme.txt", note}}));
  put(dir.file("game/notes.txt"), note);
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a tool that
  // just opened it would hang instead of reporting it.
  ASSERT_EQ(::mkfifo(dir.file("game/pipe").c_str(), 0600), 0);
  // One worker and three must give the same messages and files; each run gets its own output
  // folder.
  for (const char* jobs : {"1", "3"}) {
    const std::string out = dir.file(std::string("out") + jobs);
    const Outcome run = convert(dir, {"export", dir.file("game"), "-o", out, "-j", jobs});
    EXPECT_EQ(run.code, 1) << jobs;
    // The whole text is compared, so notes.txt must not be named as an error.
    EXPECT_EQ(run.err, "kestel-convert: " + dir.file("game/pipe") + ": cannot be read\n") << jobs;
    // The three pictures are the loose one and two from the archive. The one skipped file is
    // notes.txt; readme.txt inside the archive is not counted as a file in a folder.
    EXPECT_EQ(run.out, "Exported 3 of 3 pictures to " + out + "\nSkipped 1 files in folders that no plug-in takes\n");
    for (const char* name : {"anim.sti.page1.png", "data/maps.slf/ANIMS/ANIM.STI.page1.png", "data/maps.slf/ART/HERO.FRM.page1.png"})
      EXPECT_TRUE(fs::exists(out + "/" + name)) << jobs << " " << name;
  }

  // Folders with no picture in them leave no output folder behind, nor one made on the way.
  fs::create_directories(dir.file("texts"));
  put(dir.file("texts/notes.txt"), note);
  const Outcome none = convert(dir, {"export", dir.file("texts"), "-o", dir.file("none/deep/"), "-j", "2"});
  EXPECT_EQ(none.code, 3) << none.err;
  EXPECT_EQ(none.err, "kestel-convert: nothing matched: no picture among the inputs\n");
  EXPECT_EQ(none.out, "Skipped 1 files in folders that no plug-in takes\n");
  // Checking the upper folder covers both levels, as neither none nor deep existed before the run.
  EXPECT_FALSE(fs::exists(dir.file("none")));
}

}  // namespace
