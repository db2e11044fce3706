// kestel-convert check-descriptions and info --why: the mistakes in description files that
// the module itself passes over in silence, and the reasons a file was or was not taken.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// With no file named, the command checks the resource.ini it finds by itself, and a file without
// problems gives exit code 0.
TEST(CheckDescriptions, ShippedFileIsClean) {
  TempDir dir;
  const Outcome run = convert(dir, {"check-descriptions"});
  EXPECT_EQ(run.code, 0) << run.out;
  // The totals are matched exactly, so adding or removing a section in resource.ini means changing
  // the 16 here.
  EXPECT_NE(run.out.find("resource.ini: 16 sections, 0 problems\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[PWAD] format 1\n  format   Doom PWAD, extension wad\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  count    from the FL field / 64\n"), std::string::npos) << run.out;
}

// Each case is a whole description file with the problem line it must produce. Section names are
// compared without regard to case: [A] followed by [a] counts as a name used again.
TEST(CheckDescriptions, EachSilentMistakeIsReported) {
  struct Case {
    const char* what;
    std::string section;
    // Searched for as a substring, so further problems reported for the same section do not fail
    // the case.
    std::string problem;
  } cases[] = {
      {"comment after a value", "[A]\nHeader=I4C4\nHeaderPos=0\nID=41 42 43 44 ; ABCD\nFatRecord=N8L4\nFatPos=Top\n",
       "problem  id: the '; ...' after the value is part of it"},
      {"blank inside a template", "[A]\nFatRecord=N12 L4\nFatPos=Top\nCount=2\n",
       "problem  FatRecord has a blank inside"},
      {"missing HeaderPos", "[A]\nHeader=I4C4\nID=41\nFatRecord=N8L4\nFatPos=Top\n",
       "problem  the header has no HeaderPos"},
      {"duplicated section name", "[A]\nCount=1\nFatRecord=N8L4\nFatPos=0\n[a]\nCount=2\nFatRecord=N8L4\nFatPos=0\n",
       "problem  the name is used again"},
      {"missing FatPos", "[A]\nFatRecord=N8L4\nCount=3\n", "problem  the FAT has no FatPos"},
      {"no count", "[A]\nFatRecord=N8L4\nFatPos=0\n", "problem  no member count"},
      {"words after a number", "[A]\nFatRecord=N8L4\nFatPos=0\nCount=12 members\n", "problem  count=12 members reads as 12"},
      {"unknown key", "[A]\nFatRecord=N8L4\nFatPos=0\nCount=2\nCheckHoles=0\n", "problem  unknown key checkholes"},
      {"I field without ID", "[A]\nHeader=I4\nHeaderPos=0\nCount=0\n", "problem  the header has an I field but ID is empty"},
      {"unknown byte order", "[A]\nFatRecord=N8L4\nFatPos=0\nCount=2\nByteOrder=Network\n",
       "problem  ByteOrder=Network is neither Little nor Big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps one case's mine.ini from reaching the next.
    TempDir dir;
    const std::string ini = dir.file("mine.ini");
    put(ini, kestel::samples::Bytes(c.section.begin(), c.section.end()));
    const Outcome run = convert(dir, {"check-descriptions", ini});
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.out.find(c.problem), std::string::npos) << run.out;
  }
}

TEST(InfoWhy, NamesTheSectionThatTookTheFileAndWhyEarlierOnesDidNot) {
  TempDir dir;
  // README holds two bytes of text, which is why the expected line counts 1 member, 0 pictures and
  // 1 member no plug-in takes.
  put(dir.file("doom.wad"), kestel::samples::wad({{"README", {'h', 'i'}}}));
  const Outcome run = convert(dir, {"info", "--why", dir.file("doom.wad")});
  EXPECT_EQ(run.code, 0) << run.err;
  // One unbroken string, so the order is tested too: [IWAD] is refused before [PWAD] takes the
  // file. It stops at "of " because what follows is not fixed here.
  EXPECT_NE(run.out.find(": Doom PWAD archive, 1 members, 0 pictures, 1 members no plug-in takes\n"
                         "  not [IWAD]: the identification bytes differ\n"
                         "  section  [PWAD] of "),
            std::string::npos)
      << run.out;

  // 64 equal bytes match no section, so info fails with code 1 yet still lists the refusals on
  // standard output.
  put(dir.file("noise.bin"), kestel::samples::Bytes(64, 0xAB));
  const Outcome none = convert(dir, {"info", "--why", dir.file("noise.bin")});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("  not [SLF]: "), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("  section  none of "), std::string::npos) << none.out;
  // Without --why the same file must give no refusal lines.
  EXPECT_EQ(convert(dir, {"info", dir.file("doom.wad")}).out.find("not [IWAD]"), std::string::npos);
}

}  // namespace
