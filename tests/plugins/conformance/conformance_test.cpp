// What every picture plug-in owes its host, run over each plug-in with files made by that
// plug-in's own fixture writer: exactly the exports it lists, its format entries and their end,
// refusal of files cut short in their header and of other formats' files, and no read outside
// the image, however short the file (every file is handed over in a block of exactly its size,
// so the sanitizers catch a read past it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/picture/kestelapi.h"
#include "testing/fixtures/doom.h"
#include "testing/fixtures/fallout.h"
#include "testing/fixtures/r16.h"
#include "testing/fixtures/sprite.h"
#include "testing/fixtures/sti.h"
#include "testing/picture_plugin.h"

namespace kestel::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  const char* game;
  const char* format;
  const char* type;
  const char* mask;
};

struct Sample {
  const char* name;  // the file name IsPicture is told
  Bytes bytes;
};

struct PluginCase {
  const char* plugin;
  std::vector<std::string> exports;  // in interface order
  std::vector<Entry> entries;        // GetFormatInfo 0, 1, ...; the next one ends them
  size_t header;                     // files shorter than this are refused
  std::function<std::vector<Sample>()> samples;
};

const std::vector<std::string> kReader = {"IsPicture", "OpenPicture", "OpenPage", "GetLine", "GetPalette",
                                          "GetFormatInfo"};

// Test names and failure messages name the plug-in, not the record's bytes.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.plugin; }

std::vector<PluginCase> cases() {
  return {
      {"jagimg",
       {"IsPicture", "OpenPicture", "OpenPage", "GetLine", "GetPalette", "GetFormatInfo", "CreatePicture",
        "CreatePage", "DeletePage", "GetPluginInfo", "SetPalette", "CreateIndexedPage", "SetPageDisp", "GetPageData",
        "SetPageData", "GetErrorText"},
       {{"Jagged Alliance", "STI", "Single", "*.sti"}, {"Jagged Alliance", "STI", "MultiPage", "*.sti"}},
       64,
       [] {
         // Rows of runs: a count below 0x80 copies that many indices, 0 ends the row.
         const jagtest::Page two{2, 2, 0, 0, {2, 7, 8, 0, 2, 9, 10, 0}};
         const jagtest::Page one{1, 1, 3, -4, {1, 5, 0}};
         return std::vector<Sample>{{"a.sti", jagtest::sti16(2, 2, {1, 2, 3, 4})},
                                    {"b.sti", jagtest::sti8(jagtest::ramp_palette(), {two, one})}};
       }},
      {"falimg",
       {"IsPicture", "OpenPicture", "OpenPage", "GetLine", "GetPalette", "GetFormatInfo", "CreatePicture",
        "CreatePage", "DeletePage", "GetPluginInfo", "GetErrorText", "GetPageGroup", "SetPageGroups"},
       {{"Fallout", "Fallout RIX", "RIX", "*.rix"},
        {"Fallout", "Fallout FMT", "FMT", "*.frm"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr0"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr1"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr2"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr3"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr4"},
        {"Fallout", "Fallout FMT", "FMT", "*.fr5"}},
       4,
       [] {
         return std::vector<Sample>{{"a.rix", rix_file(2, 2, Bytes(768, 9), {1, 2, 3, 4})},
                                    {"b.frm", frm_file({{2, 1, {7, 8}}, {1, 2, {5, 6}}})}};
       }},
      {"swimg",
       {"IsPicture", "OpenPicture", "OpenPage", "GetLine", "GetFormatInfo"},
       {{"Shadow Watch", "Shadow Watch", "", "*.r16"}},
       29,
       [] { return std::vector<Sample>{{"a.r16", r16_file(2, 2, {31, 0, 31}, {1, 2, 3, 4})}}; }},
      {"gangimg",
       kReader,
       {{"Gangsters", "Gangsters sprite", "", "*.spr"}},
       20,
       [] { return std::vector<Sample>{{"a.spr", sprite_sequence({{2, 2}, {1, 3}})}}; }},
      {"doomimg",
       {"IsPicture", "OpenPicture", "OpenPage", "GetLine", "GetPalette", "GetFormatInfo", "CreatePicture",
        "CreatePage", "DeletePage", "GetPluginInfo", "SetPictureSource"},
       {{"Doom", "Doom picture", "Patch", "*.lmp"},
        {"Doom", "Doom flat", "Flat", "*.lmp"},
        {"Doom", "Doom screen", "Raw 320x200", "*.lmp"},
        {"Doom", "Doom palette", "PLAYPAL", "*.lmp"},
        {"Doom", "Doom light maps", "COLORMAP", "*.lmp"}},
       8,
       [] {
         return std::vector<Sample>{{"a.lmp", doom_patch_of(1, -2, {{1, -1}, {2, 3}})},
                                    {"TALL", doom_patch(1, 300, 0, 0, {{{250, {4, 5}}, {10, {6}}}})},
                                    {"playpal.lmp", doom_playpal(2)}};
       }},
  };
}

// Bytes in a block of exactly their size, so that a read past the end is caught.
struct Image {
  explicit Image(const Bytes& b, size_t n) : size(n), bytes(new uint8_t[n ? n : 1]) {
    if (n) std::memcpy(bytes.get(), b.data(), n);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// The viewer's way through a picture: every page, its palette and every row, into rows of
// exactly their size. False when IsPicture or OpenPicture refuses.
bool walk(const PicturePlugin& p, const char* name, Image& image) {
  const int32_t size = int32_t(image.size);
  PictureInfo info{};
  if (!p.IsPicture(name, image.bytes.get(), size) || !p.OpenPicture(image.bytes.get(), size, &info)) return false;
  EXPECT_GE(info.PageCount, 0);
  for (int32_t page = 0; page < info.PageCount && page < 64; ++page) {
    PageInfo pi{};
    if (p.OpenPage(page, &pi) != 0) continue;
    if (p.GetPalette && info.Bits == 8) {
      std::vector<PaletteEntry> palette(KESTEL_PALETTE_ENTRIES);
      p.GetPalette(palette.data());
    }
    const size_t bytes_per_pixel = info.Bits == 8 ? 1 : 3;
    for (int32_t y = 0; y < pi.Height && y < 4096; ++y) {
      std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(std::max(pi.Width, 1)) * bytes_per_pixel]);
      p.GetLine(row.get(), pi.Width);
    }
  }
  if (p.ClosePicture) p.ClosePicture();
  return true;
}

class Conformance : public ::testing::TestWithParam<PluginCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.is_loaded()) << plugin.error;
    if (plugin.GetPluginInfo) {
      EXPECT_EQ(plugin.GetPluginInfo(0, host_services()), 1);
    }
  }
  PicturePlugin plugin{GetParam().plugin};
};

TEST_P(Conformance, ExportsExactlyItsList) {
  EXPECT_EQ(plugin.exports(), GetParam().exports);
  // Nothing else is exported: the format logic stays hidden.
  const std::string path = bin_from_environment() + "/Formats/" + GetParam().plugin + library_suffix();
  FILE* nm = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
  if (!nm) GTEST_SKIP() << "no nm";
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    char name[400];
    if (sscanf(line, "%*s %*s %399s", name) == 1) names.insert(name);
  }
  if (pclose(nm) != 0) GTEST_SKIP() << "nm failed";
  EXPECT_EQ(names, std::set<std::string>(GetParam().exports.begin(), GetParam().exports.end()));
}

TEST_P(Conformance, FormatEntriesThenTheirEnd) {
  const std::vector<Entry>& entries = GetParam().entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    FormatInfo info{};
    ASSERT_EQ(plugin.GetFormatInfo(int32_t(i), &info), 1) << i;
    EXPECT_STREQ(info.GameName, entries[i].game) << i;
    EXPECT_STREQ(info.FormatName, entries[i].format) << i;
    EXPECT_STREQ(info.TypeName, entries[i].type) << i;
    EXPECT_STREQ(info.Mask, entries[i].mask) << i;
  }
  for (int32_t past : {int32_t(entries.size()), int32_t(entries.size()) + 1, -1}) {
    FormatInfo info{};
    EXPECT_EQ(plugin.GetFormatInfo(past, &info), 0) << past;
  }
}

TEST_P(Conformance, EverySampleOpensAndEveryCutStaysInsideTheImage) {
  for (const Sample& s : GetParam().samples()) {
    SCOPED_TRACE(s.name);
    Image whole(s.bytes, s.bytes.size());
    EXPECT_TRUE(walk(plugin, s.name, whole));
    for (size_t n = 0; n < s.bytes.size(); ++n) {
      Image cut(s.bytes, n);
      const bool opened = walk(plugin, s.name, cut);
      if (n < GetParam().header) {
        EXPECT_FALSE(opened) << n << " bytes";
      }
    }
  }
}

TEST_P(Conformance, RefusesTheOtherFormatsAndNoise) {
  std::vector<Sample> foreign = {{"noise.bin", Bytes(100, 0xA5)}, {"zeros.bin", Bytes(2000, 0)},
                                 {"text.txt", Bytes{'h', 'e', 'l', 'l', 'o'}}};
  for (const PluginCase& other : cases())
    if (std::string(other.plugin) != GetParam().plugin)
      for (Sample& s : other.samples()) foreign.push_back(s);
  for (const Sample& s : foreign) {
    Image image(s.bytes, s.bytes.size());
    EXPECT_EQ(plugin.IsPicture(s.name, image.bytes.get(), int32_t(image.size)), 0) << s.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Conformance, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.plugin); });

}  // namespace
}  // namespace kestel::test
