#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files/save.h"
#include "tests/plugins/support/picture_plugin.h"
#include "fallout.h"
#include "testing/fixtures/fallout.h"
#include "testing/temp_dir.h"
#include "platform/file.h"
#include "resources.h"

namespace kestel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
const uint8_t A = 0xAA;  // what read_page fills rows with

class Falimg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.library.is_loaded()) << plugin.error;
    // A folder of its own: two runs of the suite at once must not share one.
    dir = kestel::test::make_temp_dir("falimg-");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const Bytes& bytes) const {
    ASSERT_TRUE(write_file_replacing(path(name), bytes.data(), bytes.size()));
  }

  // The palette the plug-in gives for the current picture, over entries prefilled with `fill`.
  std::vector<PaletteEntry> palette(PaletteEntry fill = {1, 2, 3, 0x5A}, int32_t expected = 1) {
    std::vector<PaletteEntry> pal(256, fill);
    EXPECT_EQ(plugin.GetPalette(pal.data()), expected);
    return pal;
  }

  PicturePlugin plugin{"falimg"};
  fs::path dir;
};

bool same(const PaletteEntry& e, int r, int g, int b, int flags) {
  return e.Red == r && e.Green == g && e.Blue == b && e.Flags == flags;
}

Bytes one_frame() { return frm_file({{2, 1, {7, 8}}}); }

TEST_F(Falimg, RecognisesRixBySignatureAndFrmByVersionAndName) {
  Bytes rix = rix_file(1, 1, {}, {0});
  Bytes frm = one_frame();
  struct Case {
    const char* name;
    Bytes file;
    int32_t expected;
  } cases[] = {
      {"any.name", rix, 1},
      {"", rix, 1},
      {"HERO.FRM", frm, 1},
      {"dir.x/hero.Frm", frm, 1},
      {"frm", frm, 1},
      {"old.frm", frm_file({}, 3), 1},
      {"hero.fr0", frm, 1},  // one direction of an animation
      {"hero.FR5", frm, 1},
      {"hero.fr6", frm, 0},
      {"hero.pal", frm, 0},
      {"rm", frm, 0},
      {"", frm, 0},
      {nullptr, frm, 0},
      {"v5.frm", frm_file({}, 5), 0},
      {"le.frm", frm_file({}, 0x04000000), 0},
      {"short.frm", Bytes(frm.begin(), frm.begin() + 61), 1},  // opens with no pages
      {"tiny.frm", Bytes(frm.begin(), frm.begin() + 3), 0},
      {"short.rix", Bytes(rix.begin(), rix.begin() + 777), 0},
      {"empty.frm", Bytes(), 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(plugin.IsPicture(c.name, c.file.data(), int32_t(c.file.size())), c.expected)
        << (c.name ? c.name : "(null)") << " / " << c.file.size() << " bytes";
  }
}

TEST_F(Falimg, RixPageAndScaledPalette) {
  Bytes pal(768, 0);
  pal[0] = 63, pal[1] = 0, pal[2] = 1;       // entry 0
  pal[3] = 32, pal[4] = 62, pal[5] = 21;     // entry 1
  pal[765] = 2, pal[766] = 3, pal[767] = 63;  // entry 255
  pal[9] = 64, pal[10] = 255, pal[11] = 100;  // entry 3: out of range, the brightest
  Bytes f = rix_file(3, 2, pal, {0, 1, 2, 3, 4, 5});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "pic.rix", f, info));
  EXPECT_EQ(info.FormatEntry, 0);
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ(info.Bits, 8);
  EXPECT_EQ(info.HasKey, 0);
  Page page = read_page(plugin, 0, 1);
  ASSERT_EQ(page.result, 0);
  EXPECT_EQ(page.info.Width, 3);
  EXPECT_EQ(page.info.Height, 2);
  EXPECT_EQ(page.rows, (std::vector<Bytes>{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(read_page(plugin, 1, 1).result, -1);
  EXPECT_EQ(read_page(plugin, -1, 1).result, -1);

  auto p = palette();
  EXPECT_TRUE(same(p[0], 255, 0, 4, 0x5A));    // x * 255 / 63, rounded down
  EXPECT_TRUE(same(p[3], 255, 255, 255, 0x5A));  // not 3, 8, 148
  EXPECT_TRUE(same(p[1], 129, 250, 85, 0x5A));
  EXPECT_TRUE(same(p[255], 8, 12, 255, 0x5A));
  EXPECT_TRUE(same(p[2], 0, 0, 0, 0x5A));
}

TEST_F(Falimg, RixPixelsCutAtTheEndOfTheImage) {
  Bytes f = rix_file(4, 2, {}, {1, 2, 3, 4, 5});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "cut.rix", f, info));
  EXPECT_EQ(read_page(plugin, 0, 1).rows, (std::vector<Bytes>{{1, 2, 3, 4}, {5, A, A, A}}));
}

TEST_F(Falimg, FrmFramesBecomePagesInFileOrder) {
  Bytes f = frm_file({{2, 2, {1, 2, 3, 4}}, {3, 1, {5, 6, 7}}, {0, 0, {}}, {1, 1, {9}}});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("walk.frm").c_str(), f, info));
  EXPECT_EQ(info.FormatEntry, 1);
  EXPECT_EQ(info.PageCount, 4);
  EXPECT_EQ(info.Bits, 8);
  EXPECT_EQ(info.HasKey, 1);
  EXPECT_EQ(info.KeyRed, 252);
  EXPECT_EQ(info.KeyGreen, 252);
  EXPECT_EQ(info.KeyBlue, 252);
  std::vector<std::vector<Bytes>> expected = {{{1, 2}, {3, 4}}, {{5, 6, 7}}, {}, {{9}}};
  // Bottom-centred on the object's point: -(width / 2), -(height - 1).
  const int32_t disp[4][2] = {{-1, -1}, {-1, 0}, {0, 1}, {0, 0}};
  for (int32_t n = 0; n < 4; ++n) {
    Page page = read_page(plugin, n, 1);
    ASSERT_EQ(page.result, 0) << n;
    EXPECT_EQ(page.rows, expected[n]) << n;
    EXPECT_EQ(page.info.DispX, disp[n][0]) << n;
    EXPECT_EQ(page.info.DispY, disp[n][1]) << n;
  }
  EXPECT_EQ(read_page(plugin, 1, 1).info.Width, 3);  // found again from the first frame
  for (int32_t n : {4, -1}) EXPECT_EQ(read_page(plugin, n, 1).result, -1) << n;
}

TEST_F(Falimg, FrmFramesAreFoundInAnyOrderAndAfterAnotherPicture) {
  std::vector<FrmFrame> frames;
  for (uint16_t k = 0; k < 300; ++k) frames.push_back({uint16_t(1 + k % 7), 1, Bytes(1 + k % 7, uint8_t(k))});
  Bytes many = frm_file(frames);
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("many.frm").c_str(), many, info));
  ASSERT_EQ(info.PageCount, 300);
  for (int32_t n : {299, 0, 150, 151, 7, 299}) {
    Page page = read_page(plugin, n, 1);
    ASSERT_EQ(page.result, 0) << n;
    EXPECT_EQ(page.rows, (std::vector<Bytes>{Bytes(1 + n % 7, uint8_t(n))})) << n;
  }
  // A second picture replaces the first one's frames.
  Bytes two = frm_file({{2, 1, {1, 2}}, {1, 1, {3}}});
  ASSERT_TRUE(open(plugin, path("two.frm").c_str(), two, info));
  EXPECT_EQ(info.PageCount, 2);
  EXPECT_EQ(read_page(plugin, 1, 1).rows, (std::vector<Bytes>{{3}}));
  EXPECT_EQ(read_page(plugin, 2, 1).result, -1);
  // Bytes that do not open leave no picture open, not the last one's pages.
  Bytes junk(64, 0xEE);
  EXPECT_EQ(plugin.OpenPicture(junk.data(), int32_t(junk.size()), &info), 0);
  EXPECT_EQ(read_page(plugin, 0, 1).result, -1);
}

TEST_F(Falimg, FrmFramesRunningPastTheEnd) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t pages;
    std::vector<int32_t> open_results;
    std::vector<Bytes> last_rows;  // of the last page that opens
  };
  Bytes cut_pixels = frm_file({{1, 1, {4}}, {3, 2, {1, 2, 3, 4}, 6}});
  Bytes cut_header = frm_file({{1, 1, {4}}});
  cut_header.insert(cut_header.end(), {0x00, 0x02, 0x00});  // frame 1: 3 bytes of its header
  Bytes two_header_bytes = frm_file({{1, 1, {4}}});
  two_header_bytes.insert(two_header_bytes.end(), {0x00, 0x02, 0x00, 0x01, 0x00});
  Case cases[] = {
      {"pixels cut", cut_pixels, 2, {0, 0}, {{1, 2, 3}, {4, A, A}}},
      {"header cut before the height", cut_header, 2, {0, -1}, {{4}}},
      {"header cut inside the length", two_header_bytes, 2, {0, 0}, {{A, A}}},
      {"length that would wrap", frm_file({{1, 1, {4}, 0xFFFFFFFF}, {1, 1, {5}}}), 1, {0}, {{4}}},
      {"header only", frm_file({}), 0, {}, {}},
      {"header cut", Bytes(cut_header.begin(), cut_header.begin() + 10), 0, {}, {}},
      {"version only", Bytes{0, 0, 0, 3}, 0, {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image(c.file.begin(), c.file.end());  // exactly the file's bytes, for the sanitizers
    PictureInfo info;
    ASSERT_TRUE(open(plugin, "cut.frm", image, info));
    EXPECT_EQ(info.PageCount, c.pages);
    EXPECT_EQ(info.HasKey, c.pages > 0 ? 1 : 0);
    Page last;
    for (size_t n = 0; n < c.open_results.size(); ++n) {
      Page page = read_page(plugin, int32_t(n), 1);
      EXPECT_EQ(page.result, c.open_results[n]) << "page " << n;
      if (page.result == 0) last = page;
    }
    EXPECT_EQ(last.rows, c.last_rows);
    EXPECT_EQ(read_page(plugin, c.pages, 1).result, -1);
  }
}

TEST_F(Falimg, FrmUsesBuiltInPaletteWithoutAPaletteFile) {
  Bytes f = one_frame();
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("HERO.FRM").c_str(), f, info));
  auto p = palette();
  // Times 4 kept to 8 bits: the 255s of entries 0 and 229-255 become 252, the key colour.
  EXPECT_TRUE(same(p[0], 252, 252, 252, 0x5A));
  const int greys[15] = {59, 55, 51, 47, 44, 40, 36, 32, 29, 25, 21, 18, 14, 10, 8};
  for (int i = 1; i <= 15; ++i) EXPECT_TRUE(same(p[i], 4 * greys[i - 1], 4 * greys[i - 1], 4 * greys[i - 1], 0x5A)) << i;
  EXPECT_TRUE(same(p[220], 252, 252, 252, 0x5A));
  EXPECT_TRUE(same(p[228], 0, 0, 0, 0x5A));
  for (int i = 229; i < 256; ++i) EXPECT_TRUE(same(p[i], 252, 252, 252, 0x5A)) << i;
}

TEST_F(Falimg, FrmPaletteFileBesideThePicture) {
  // 300 bytes: entries 0-99; the rest keep the caller's values. Upper-case HERO.FRM looks
  // for HERO.pal.
  Bytes pal(300);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i % 64);
  pal[0] = 63, pal[1] = 64, pal[2] = 255;  // 64 and 255 wrap to 0 and 252
#ifdef _WIN32
  // Names differing in case only are one file here: HERO.PAL is HERO.pal.
  write("HERO.PAL", pal);
#else
  write("HERO.pal", pal);
  write("HERO.PAL", Bytes(768, 1));
#endif
  Bytes f = one_frame();
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("HERO.FRM").c_str(), f, info));
  auto p = palette();
  EXPECT_TRUE(same(p[0], 252, 0, 252, 0x5A));
  EXPECT_TRUE(same(p[1], 12, 16, 20, 0x5A));
  EXPECT_TRUE(same(p[99], (297 % 64) * 4, (298 % 64) * 4, (299 % 64) * 4, 0x5A));
  for (int i = 100; i < 256; ++i) ASSERT_TRUE(same(p[i], 1, 2, 3, 0x5A)) << i;

  // Read once, when the picture opens: the file changed, cut short or removed meanwhile
  // leaves the picture's palette as it was (a mapping would have died on the lost pages).
  write("HERO.pal", Bytes(6, 2));
  EXPECT_TRUE(same(palette()[1], 12, 16, 20, 0x5A));
  fs::remove(path("HERO.pal"));
  EXPECT_TRUE(same(palette()[1], 12, 16, 20, 0x5A));

  struct Case {
    Bytes file;
    int entry;
    int value;  // of each component of that entry; -1: the caller's
  } cases[] = {
      {Bytes(6, 2), 1, 8},
      {Bytes(6, 2), 2, -1},
      {Bytes(800, 5), 0, 20},  // more than 256 entries: only 256 are read
      {Bytes(800, 5), 255, 20},
      {Bytes(2, 9), 0, -1},  // not one whole entry: nothing is read, nothing replaced
      {Bytes(), 2, 4 * 55},  // empty: the built-in palette
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    write("HERO.pal", c.file);
    ASSERT_TRUE(open(plugin, path("HERO.FRM").c_str(), f, info));
    p = palette();
    if (c.value < 0) EXPECT_TRUE(same(p[size_t(c.entry)], 1, 2, 3, 0x5A));
    else EXPECT_TRUE(same(p[size_t(c.entry)], c.value, c.value, c.value, 0x5A));
  }
  fs::remove(path("HERO.pal"));
  ASSERT_TRUE(open(plugin, path("HERO.FRM").c_str(), f, info));
  EXPECT_TRUE(same(palette()[2], 4 * 55, 4 * 55, 4 * 55, 0x5A));
}

#ifndef _WIN32
TEST_F(Falimg, APaletteThatIsALinkIsNotRead) {
  // A link named as the palette, to any file at all, would put that file's bytes into the
  // picture's palette: the built-in one serves instead. A FIFO does not hold the open up.
  write("secret", Bytes(768, 7));
  fs::create_symlink(path("secret"), path("hero.pal"));
  Bytes f = one_frame();
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("hero.frm").c_str(), f, info));
  EXPECT_TRUE(same(palette()[2], 4 * 55, 4 * 55, 4 * 55, 0x5A));
  fs::remove(path("hero.pal"));
  ASSERT_EQ(::mkfifo(path("hero.pal").c_str(), 0600), 0);
  ASSERT_TRUE(open(plugin, path("hero.frm").c_str(), f, info));
  EXPECT_TRUE(same(palette()[2], 4 * 55, 4 * 55, 4 * 55, 0x5A));
}
#endif

TEST_F(Falimg, FramesArePlacedAsTheGameDrawsThem) {
  // Two directions of four frames, each with its shift and its frames' steps. The game puts
  // the frame's bottom-centre pixel at the object's point plus the direction's shift plus the
  // steps of the direction's frames so far, this one's included.
  FrmHeader header;
  header.fps = 12;
  header.per_direction = 4;
  header.shift_x = {3, -5, 0, 0, 0, 0};
  header.shift_y = {-2, 7, 0, 0, 0, 0};
  std::vector<FrmFrame> frames = {
      {4, 3, Bytes(12, 1), {}, 0, 0},   {5, 3, Bytes(15, 2), {}, 2, -1},
      {4, 2, Bytes(8, 3), {}, -1, 4},   {6, 6, Bytes(36, 4), {}, 10, -3},
      {3, 1, Bytes(3, 5), {}, 1, 1},    {4, 4, Bytes(16, 6), {}, -2, 0},
      {7, 2, Bytes(14, 7), {}, 0, -5},  {1, 1, Bytes(1, 8), {}, 3, 3},
  };
  Bytes f = frm_file(frames, 4, header);
  PictureInfo info;
  ASSERT_TRUE(open(plugin, path("walk.frm").c_str(), f, info));
  ASSERT_EQ(info.PageCount, 8);
  int64_t sum_x = 0, sum_y = 0;
  for (int32_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const int d = n / 4;
    if (n % 4 == 0) sum_x = sum_y = 0;
    sum_x += frames[size_t(n)].x;
    sum_y += frames[size_t(n)].y;
    Page page = read_page(plugin, n, 1);
    ASSERT_EQ(page.result, 0);
    EXPECT_EQ(page.info.DispX, header.shift_x[size_t(d)] + sum_x - frames[size_t(n)].width / 2);
    EXPECT_EQ(page.info.DispY, header.shift_y[size_t(d)] + sum_y - (frames[size_t(n)].height - 1));
    PageGroup group{-1, -1};
    EXPECT_EQ(plugin.GetPageGroup(n, &group), 1);
    EXPECT_EQ(group.Group, d);
    EXPECT_EQ(group.FramesPerSecond, 12);
  }
  // Figures worked by hand: frame 2 of direction 1 (page 6) is 7 x 2, steps 1+-2+0 and 1+0-5.
  EXPECT_EQ(read_page(plugin, 6, 1).info.DispX, -5 - 1 - 3);
  EXPECT_EQ(read_page(plugin, 6, 1).info.DispY, 7 - 4 - 1);
  PageGroup group{};
  EXPECT_EQ(plugin.GetPageGroup(8, &group), 0);

  // Directions that share a block show it: every page is in the first of them. No speed
  // stored plays at the game's 10; a file named for one direction holds that one, with its
  // shift.
  header.fps = 0;
  header.per_direction = 2;
  header.offsets = std::array<uint32_t, 6>{0, 0, 0, 0, 0, 0};
  f = frm_file({{2, 2, Bytes(4, 1)}, {2, 2, Bytes(4, 1)}, {2, 2, Bytes(4, 1)}}, 4, header);
  ASSERT_TRUE(open(plugin, path("one.frm").c_str(), f, info));
  for (int32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(plugin.GetPageGroup(n, &group), 1);
    EXPECT_EQ(group.Group, 0);
    EXPECT_EQ(group.FramesPerSecond, 10);
  }
  ASSERT_TRUE(open(plugin, path("one.fr1").c_str(), f, info));
  EXPECT_EQ(info.FormatEntry, 3);
  ASSERT_EQ(plugin.GetPageGroup(2, &group), 1);
  EXPECT_EQ(group.Group, 1);
  EXPECT_EQ(read_page(plugin, 0, 1).info.DispX, -5 - 1);
}

TEST_F(Falimg, LongNamesFallBackToTheBuiltInPalette) {
  // A name of 260 characters still names its palette file; one of 261 cannot, so the
  // built-in palette serves even though the file is there. On Windows the 8-bit file functions
  // take paths of fewer than 260 characters (MAX_PATH with its zero): a longer palette file
  // cannot be made, nor read, and the built-in palette serves.
  struct Case {
    size_t length;
    bool make_palette;
    int expected;
  } cases[] = {
#ifdef _WIN32
      {240, true, 36}, {260, false, 252}, {261, false, 252}, {5000, false, 252},
#else
      {260, true, 36}, {261, true, 252}, {5000, false, 252},
#endif
  };
  Bytes f = one_frame();
  for (const Case& c : cases) {
    const size_t length = c.length;
    SCOPED_TRACE(length);
    std::string parent = dir.string();
    while (length - parent.size() > 150) parent += "/" + std::string(100, 'd');
    std::string name = parent + "/" + std::string(length - parent.size() - 5, 'n') + ".frm";
    ASSERT_EQ(name.size(), length);
    if (c.make_palette) {
      fs::create_directories(parent);
      std::string pal = name.substr(0, length - 3) + "pal";
      ASSERT_TRUE(write_file_replacing(pal, Bytes(3, 9).data(), 3));
    }
    PictureInfo info;
    ASSERT_TRUE(open(plugin, name.c_str(), f, info));
    EXPECT_TRUE(same(palette()[0], c.expected, c.expected, c.expected, 0x5A));
  }
}

TEST(FalloutBuiltInPalette, TellingRows) {
  ByteView pal = fallout::find_resource(fallout::kPaletteResourceType, fallout::kPaletteResourceId);
  ASSERT_EQ(pal.size(), 768u);
  auto rgb = [&](int i) { return std::vector<int>{pal.u8(3 * i), pal.u8(3 * i + 1), pal.u8(3 * i + 2)}; };
  EXPECT_EQ(rgb(0), (std::vector<int>{255, 255, 255}));
  const int greys[15] = {59, 55, 51, 47, 44, 40, 36, 32, 29, 25, 21, 18, 14, 10, 8};
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(rgb(i), std::vector<int>(3, greys[i - 1])) << i;
  EXPECT_EQ(rgb(220), (std::vector<int>{63, 63, 63}));
  EXPECT_EQ(rgb(228), (std::vector<int>{0, 0, 0}));
  for (int i = 229; i < 256; ++i) EXPECT_EQ(rgb(i), std::vector<int>(3, 255)) << i;
  for (int i = 1; i < 229; ++i) {
    for (int v : rgb(i)) ASSERT_LE(v, 63) << i;
  }
  EXPECT_TRUE(fallout::find_resource(fallout::kPaletteResourceType, 101).empty());
  EXPECT_TRUE(fallout::find_resource(10, fallout::kPaletteResourceId).empty());
}

TEST(FalloutReader, MissingBuiltInPaletteLeavesThePaletteAlone) {
  for (ByteView builtin : {ByteView(), ByteView(reinterpret_cast<const uint8_t*>("short"), 5)}) {
    fallout::Reader reader(builtin);
    Bytes f = one_frame();
    PictureInfo info{};
    ASSERT_TRUE(reader.is_picture("/nonexistent/x.frm", f.data(), int32_t(f.size())));
    ASSERT_TRUE(reader.open_picture(f.data(), int32_t(f.size()), info));
    std::vector<PaletteEntry> pal(256, PaletteEntry{1, 2, 3, 4});
    EXPECT_FALSE(reader.get_palette(pal.data()));
    EXPECT_TRUE(same(pal[0], 1, 2, 3, 4));
    PageInfo page{};
    EXPECT_EQ(reader.open_page(0, page), 0);  // the picture itself still reads
  }
}

// The common entries are checked by the conformance suite; a refused entry still gets the
// game's name.
TEST_F(Falimg, ARefusedFormatEntryStillNamesTheGame) {
  for (int32_t entry : {8, -1}) {
    FormatInfo fi{};
    copy_text(fi.Mask, sizeof fi.Mask, "kept");
    EXPECT_EQ(plugin.GetFormatInfo(entry, &fi), 0);
    EXPECT_EQ(text(fi.GameName), "Fallout") << entry;
    EXPECT_EQ(text(fi.Mask), "kept") << entry;
  }
}

// Real files made by others: every page of each decodes inside the image.
TEST_F(Falimg, CorpusFilesDecode) {
  const char* corpus = std::getenv("KESTEL_CORPUS");
  if (!corpus || !fs::is_directory(fs::path(corpus) / "frm")) GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "frm")) {
    if (entry.path().extension() != ".frm") continue;
    SCOPED_TRACE(entry.path().string());
    Bytes image;
    ASSERT_TRUE(read_file(entry.path().string(), image));
    Bytes exact(image.begin(), image.end());
    PictureInfo info;
    ASSERT_TRUE(open(plugin, entry.path().string().c_str(), exact, info));
    ASSERT_GE(info.PageCount, 1);
    for (int32_t n = 0; n < info.PageCount; ++n) {
      Page page = read_page(plugin, n, 1);
      ASSERT_EQ(page.result, 0) << n;
      ASSERT_GT(page.info.Width, 0);
      ASSERT_EQ(page.rows.size(), size_t(page.info.Height));
    }
    ++files;
  }
  EXPECT_GE(files, 12);

  // invbutdn.frm, one 32x21 frame; values read off the bytes at 74 (row 0), 106 (row 1) and
  // the file's last six bytes (row 20).
  Bytes image;
  ASSERT_TRUE(read_file((fs::path(corpus) / "frm" / "invbutdn.frm").string(), image));
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "invbutdn.frm", image, info));
  EXPECT_EQ(info.PageCount, 1);
  Page page = read_page(plugin, 0, 1);
  ASSERT_EQ(page.result, 0);
  ASSERT_EQ(page.info.Width, 32);
  ASSERT_EQ(page.info.Height, 21);
  EXPECT_EQ(Bytes(page.rows[0].begin(), page.rows[0].begin() + 4), (Bytes{0x1C, 0xCC, 0x44, 0xC3}));
  EXPECT_EQ(Bytes(page.rows[1].begin(), page.rows[1].begin() + 4), (Bytes{0xC3, 0x1F, 0x1F, 0x60}));
  EXPECT_EQ(Bytes(page.rows[20].end() - 6, page.rows[20].end()),
            (Bytes{0x0B, 0x49, 0x4D, 0x0D, 0x5D, 0x0F}));
}

}  // namespace
}  // namespace kestel::test
