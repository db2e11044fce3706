/*
 * The tests here offer the doomimg plug-in a name and a buffer, let it accept or refuse them, then
 * open the picture and compare its pages and palette with figures worked out from the fixture
 * bytes. A name, an archive around the lump or a stated kind can change the answer, so a
 * PictureSource is set around the offer where one matters. Recognition comes before opening, and
 * opening before pages or palettes are read, since the plug-in keeps the current picture between
 * calls. The last tests go the other way: a picture session writes an image, which is then
 * rendered again or measured by its bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>

#include "host/picture/picture_session.h"
#include "host/picture/picture_source.h"
#include "platform/file.h"
#include "testing/fixtures/doom.h"
#include "testing/temp_dir.h"
#include "tests/plugins/support/picture_plugin.h"

namespace kestel::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr uint8_t A = 0xAA;  // what read_page fills rows with

// Googletest builds a new fixture object for each test, so what one test opens must not be relied
// on in another.
class Doomimg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin.library.is_loaded()) << plugin.error; }
  // The source is set just for the offer and cleared straight after, so a later call without one
  // is judged by name and bytes alone. It also means OpenPicture and GetPalette run with no source
  // set: whatever the plug-in needs from an archive it has to pick up during IsPicture.
  int32_t takes(const char* name, const Bytes& b, const PictureSource* source = nullptr) const {
    if (source) plugin.SetPictureSource(source);
    const int32_t taken = plugin.IsPicture(name, b.data(), int32_t(b.size()));
    if (source) plugin.SetPictureSource(nullptr);
    return taken;
  }
  // OpenPicture gets no name, so the offer has to come first with the same bytes. When the offer
  // is refused, && skips the opening and info stays zeroed. The buffer is passed on without a
  // copy; callers keep it alive until they have read their pages.
  bool open_with(const char* name, Bytes& b, PictureInfo& info, const PictureSource* source = nullptr) const {
    info = {};
    return takes(name, b, source) && plugin.OpenPicture(b.data(), int32_t(b.size()), &info);
  }
  std::vector<PaletteEntry> palette() const {
    // The odd prefill makes an untouched field visible: the PLAYPAL test expects Flags to be still
    // 0x5A, so the plug-in may write the colours but not the flags.
    std::vector<PaletteEntry> p(256, PaletteEntry{1, 2, 3, 0x5A});
    EXPECT_EQ(plugin.GetPalette(p.data()), 1);
    return p;
  }
  PicturePlugin plugin{"doomimg"};
};

// A source of members with names and bytes, as a host hands it over.
struct Members {
  // source points into pointers, pointers into the strings of names, and the context is this
  // object itself. Copying or moving a Members would leave the new one's source aimed at the old
  // one, so use it where it was built and keep it alive during the offer.
  std::vector<std::string> names;
  std::vector<Bytes> bytes;
  std::vector<const char*> pointers;
  PictureSource source{};

  // member is the index of the lump being offered. With no lumps and -1 it stands for a loose file
  // about which just the kind is known, as in said({}, -1, "flat").
  Members(std::vector<std::pair<std::string, Bytes>> lumps, int32_t member, const char* kind = nullptr) {
    for (auto& [n, b] : lumps) names.push_back(n), bytes.push_back(b);
    // This waits until all names are in: a push_back that reallocates moves the strings, and the
    // c_str() of a short one would then dangle.
    for (const std::string& n : names) pointers.push_back(n.c_str());
    source = {int32_t(sizeof(PictureSource)), member, int32_t(names.size()), pointers.data(), read, this, kind};
  }
  // The bytes handed out still belong to the vector. An index out of range returns 0 and leaves
  // data and size untouched; an empty lump such as a marker returns 1 with size 0.
  static int32_t KESTEL_HOSTCALL read(void* context, int32_t i, const uint8_t** data, int32_t* size) {
    auto* m = static_cast<Members*>(context);
    if (i < 0 || size_t(i) >= m->bytes.size()) return 0;
    *data = m->bytes[size_t(i)].data();
    *size = int32_t(m->bytes[size_t(i)].size());
    return 1;
  }
};

// A -1 is a pixel that no post covers. Read downwards, column 0 is 1, hole, 5, so it needs two
// posts; column 1 has one pixel in the last row, and column 2 a run of two.
const Bytes kPatch = doom_patch_of(-3, 7, {{1, -1, 3}, {-1, -1, 4}, {5, 6, -1}});

TEST_F(Doomimg, APatchIsItsPostsWithTheOffsetsAsDisplacement) {
  Bytes f = kPatch;
  PictureInfo info;
  ASSERT_TRUE(open_with("pic.lmp", f, info));
  EXPECT_EQ(info.FormatEntry, 0);
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ(info.Bits, 8);
  EXPECT_EQ(info.HasKey, 1);
  const Page page = read_page(plugin, 0, 1);
  ASSERT_EQ(page.result, 0);
  EXPECT_EQ(page.info.Width, 3);
  EXPECT_EQ(page.info.Height, 3);
  EXPECT_EQ(page.info.DispX, 3);   // -left
  EXPECT_EQ(page.info.DispY, -7);  // -top
  // Where no post reaches, the row keeps what the host put there.
  EXPECT_EQ(page.rows, (std::vector<Bytes>{{1, A, 3}, {A, A, 4}, {5, 6, A}}));
  EXPECT_EQ(read_page(plugin, 1, 1).result, -1);
  // The key is an index the picture does not show, the first of its colour in the palette.
  const std::vector<PaletteEntry> pal = palette();
  // Stopping at the first match gives the lowest index of that colour. If the key's colour is not
  // in the palette at all, key stays -1 and the check below fails.
  int32_t key = -1;
  for (int i = 0; i < 256 && key < 0; ++i)
    if (pal[size_t(i)].Red == info.KeyRed && pal[size_t(i)].Green == info.KeyGreen && pal[size_t(i)].Blue == info.KeyBlue)
      key = i;
  EXPECT_TRUE(key >= 0 && key != 1 && key != 3 && key != 4 && key != 5 && key != 6) << key;
}

TEST_F(Doomimg, TallPostsCountFromThePostAbove) {
  // Rows 250..251, then a top of 100 (not above 250) counts from 250: rows 350..352.
  Bytes f = doom_patch(1, 400, 0, 0, {{{250, {1, 2}}, {100, {3, 4, 5}}}});
  PictureInfo info;
  ASSERT_TRUE(open_with("TALL", f, info));
  const Page page = read_page(plugin, 0, 1);
  ASSERT_EQ(page.result, 0);
  // Every row is checked, so rows 100 to 102, where the second post would land if its top were
  // absolute, must still hold the filler.
  for (int y = 0; y < 400; ++y) {
    const uint8_t expected = y == 250 ? 1 : y == 251 ? 2 : y >= 350 && y < 353 ? uint8_t(3 + y - 350) : A;
    ASSERT_EQ(page.rows[size_t(y)][0], expected) << y;
  }
}

// All 256 indexes are shown, so none is left to serve as the key in 8 bits, while the empty
// seventeenth column still needs one.
TEST_F(Doomimg, APictureShowingEveryIndexComesInTrueColour) {
  std::vector<std::vector<int>> rows(16, std::vector<int>(17, -1));
  // Index i lands at row i / 16, column i % 16: 17 goes to row 1, column 1.
  for (int i = 0; i < 256; ++i) rows[size_t(i / 16)][size_t(i % 16)] = i;
  Bytes f = doom_patch_of(0, 0, rows);
  PictureInfo info;
  ASSERT_TRUE(open_with("all.lmp", f, info));
  EXPECT_EQ(info.Bits, 24);
  EXPECT_EQ(info.HasKey, 1);
  const std::vector<PaletteEntry> pal = palette();
  const Page page = read_page(plugin, 0, 3);
  ASSERT_EQ(page.result, 0);
  // At three bytes a pixel, column 1 starts at byte 3 of the row, in the order blue, green, red.
  const PaletteEntry& e = pal[17];  // row 1, column 1
  EXPECT_EQ(page.rows[1][3], e.Blue);
  EXPECT_EQ(page.rows[1][4], e.Green);
  EXPECT_EQ(page.rows[1][5], e.Red);
  EXPECT_EQ(page.rows[0][16 * 3], A);  // the seventeenth column has no post
}

// This and the two helpers below take the file by value, so the shared fixture stays intact and
// calls can be nested. The offset has to leave room for the whole value, as nothing checks it. In
// a patch the width is at 0, the height at 2 and the column offsets start at 8, four bytes each.
Bytes with_u32(Bytes f, size_t at, uint32_t v) {
  put_u32le(&f[at], v);
  return f;
}
Bytes with_u16(Bytes f, size_t at, uint16_t v) {
  put_u16le(&f[at], v);
  return f;
}
Bytes with_u8(Bytes f, size_t at, uint8_t v) {
  f[at] = v;
  return f;
}

TEST_F(Doomimg, ColumnPicturesOnlyWhenEveryPartIsWellFormed) {
  // Columns at 16 (one post at row 0, ending at 23) and 23.
  const Bytes two_columns = doom_patch(2, 4, 0, 0, {{{0, {1, 2}}}, {{1, {3}}}});
  // The refusals follow from the layout of two_columns, 29 bytes long. Setting byte 16, the first
  // post's top, to 3 makes its two pixels end at row 5 of 4. Setting byte 17, its length, to 20
  // needs bytes up to 40; the height is raised to 100 there so that the rows fit and the missing
  // bytes decide. An offset of 12 lies inside the table, which ends at 16, and 18 lies inside
  // column 0, which runs from 16 to 22.
  const struct {
    const char* what;
    const char* name;
    Bytes file;
    int32_t expected;
  } cases[] = {
      {"a patch", "pic.lmp", kPatch, 1},
      {"a lump without extension", "M_DOOM", kPatch, 1},
      {"in a folder", "some/where/PIC.LMP", kPatch, 1},
      {"another extension", "pic.png", kPatch, 0},
      {"an extension after .lmp", "pic.lmp.bak", kPatch, 0},
      {"no columns", "pic.lmp", with_u16(kPatch, 0, 0), 0},
      {"no rows", "pic.lmp", with_u16(kPatch, 2, 0), 0},
      {"wider than 4096", "pic.lmp", with_u16(two_columns, 0, 4097), 0},
      {"taller than 4096", "pic.lmp", with_u16(two_columns, 2, 4097), 0},
      {"column table past the end", "pic.lmp", with_u16(two_columns, 0, 200), 0},
      {"a column outside the lump", "pic.lmp", with_u32(two_columns, 12, 5000), 0},
      {"a column inside the table", "pic.lmp", with_u32(two_columns, 8, 12), 0},
      {"columns out of order", "pic.lmp", with_u32(with_u32(two_columns, 8, 23), 12, 16), 0},
      {"a column inside the one before", "pic.lmp", with_u32(two_columns, 12, 18), 0},
      {"a post past the height", "pic.lmp", with_u8(two_columns, 16, 3), 0},
      {"a column not ended", "pic.lmp", Bytes(two_columns.begin(), two_columns.end() - 1), 0},
      {"a post cut short", "pic.lmp", with_u8(with_u16(two_columns, 2, 100), 17, 20), 0},
      {"posts overlapping", "pic.lmp", doom_patch(1, 8, 0, 0, {{{0, {1, 2, 3}}, {1, {4}}}}), 0},
      {"posts in order", "pic.lmp", doom_patch(1, 8, 0, 0, {{{0, {1, 2, 3}}, {4, {4}}, {6, {5}}}}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(takes(c.name, c.file), c.expected) << c.what;
  // Two columns on the very same posts, as some writers share them.
  Bytes shared = two_columns;
  // Column 1 gets column 0's offset, 16. An equal offset is accepted, whereas 18, partway into the
  // same column, is refused above.
  put_u32le(&shared[12], ByteView(shared.data(), shared.size()).u32le(8));
  EXPECT_EQ(takes("shared.lmp", Bytes(shared.begin(), shared.end())), 1);
}

TEST_F(Doomimg, FlatsOnlyWhereTheNameOrTheArchiveSaysFlat) {
  Bytes flat(4096);
  // These bytes cannot pass as a patch: read as a header they give a width of 256 and a height of
  // 770, but the first column offset, from bytes 8 to 11, is far past 4096.
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(i % 64 + i / 64);
  EXPECT_EQ(takes("floor.lmp", flat), 0);
  EXPECT_EQ(takes("FLOOR", flat), 0);
  EXPECT_EQ(takes("game/flats/floor.lmp", flat), 1);
  Members said({}, -1, "flat");
  EXPECT_EQ(takes("floor.lmp", flat, &said.source), 1);
  EXPECT_EQ(takes("floor.lmp", Bytes(4000), &said.source), 0) << "not a flat's size";
  const std::vector<std::pair<std::string, Bytes>> wad = {
      {"F_START", {}}, {"F1_START", {}}, {"FLOOR", flat}, {"F1_END", {}}, {"F_END", {}}, {"S_START", {}},
      {"THING", flat}};
  // FLOOR and THING hold the same bytes, so the difference in the answers comes from where indexes
  // 2 and 6 stand relative to F_START and F_END.
  const Members floor(wad, 2), thing(wad, 6);
  EXPECT_EQ(takes("FLOOR", flat, &floor.source), 1) << "between the markers";
  EXPECT_EQ(takes("THING", flat, &thing.source), 0) << "after them";
  // The source still describes the 64 x 64 lump; it serves here for its place between the markers,
  // while the size comes from the bytes offered. The last pixel being 7 shows that the page is
  // filled to its end.
  for (size_t side : {128, 256}) {
    Bytes big(side * side, 7);
    PictureInfo info;
    ASSERT_TRUE(open_with("FLOOR", big, info, &floor.source)) << side;
    EXPECT_EQ(info.FormatEntry, 1);
    EXPECT_EQ(info.HasKey, 0);
    const Page page = read_page(plugin, 0, 1);
    EXPECT_EQ(page.info.Width, int32_t(side));
    EXPECT_EQ(page.info.Height, int32_t(side));
    EXPECT_EQ(page.rows.back().back(), 7);
  }
}

TEST_F(Doomimg, RawScreensByTheirSizeButNeverALevelsLump) {
  Bytes screen(64000);
  // Each row of 320 pixels holds its own number, so a wrong row length would show as a wrong value
  // at the start of row 199.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = uint8_t(i / 320);
  PictureInfo info;
  ASSERT_TRUE(open_with("TITLE", screen, info));
  EXPECT_EQ(info.FormatEntry, 2);
  const Page page = read_page(plugin, 0, 1);
  EXPECT_EQ(page.info.Width, 320);
  EXPECT_EQ(page.info.Height, 200);
  EXPECT_EQ(page.rows[199][0], 199);
  // The very bytes accepted as TITLE are refused under these names, in either case and with or
  // without the extension.
  EXPECT_EQ(takes("REJECT", screen), 0);
  EXPECT_EQ(takes("blockmap.lmp", screen), 0);
  // One byte more than 320 x 200 is enough for a refusal.
  EXPECT_EQ(takes("TITLE", Bytes(64001)), 0);
}

TEST_F(Doomimg, PlaypalShowsEachPaletteAndColormapEachLightMap) {
  Bytes playpal = doom_playpal(14);
  PictureInfo info;
  ASSERT_TRUE(open_with("PLAYPAL", playpal, info));
  EXPECT_EQ(info.FormatEntry, 3);
  EXPECT_EQ(info.PageCount, 14);
  const Page page = read_page(plugin, 13, 1);
  ASSERT_EQ(page.result, 0);
  EXPECT_EQ(page.info.Width, 16);
  // The page is a 16 x 16 chart of the indexes themselves; the colours come from the palette that
  // goes with it.
  EXPECT_EQ(page.rows[2][5], 2 * 16 + 5);
  // GetPalette answers for the page opened last, so this has to follow read_page(plugin, 13, 1).
  // Green is 13 in that palette, which tells it from the other thirteen.
  const std::vector<PaletteEntry> pal = palette();  // page 13's
  EXPECT_EQ(pal[200].Red, 200);
  EXPECT_EQ(pal[200].Green, 13);
  EXPECT_EQ(pal[200].Flags, 0x5A);
  // 1000 is not a multiple of 768, the size of one palette.
  EXPECT_EQ(takes("PLAYPAL", Bytes(1000)), 0);

  Bytes colormap(34 * 256);
  // Map m holds 255 - i + m at index i, cut to 8 bits, so that neighbouring maps differ. For map
  // 33, index 1 that is 287, stored as 31.
  for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = uint8_t(255 - i % 256 + i / 256);
  ASSERT_TRUE(open_with("colormap.lmp", colormap, info));
  EXPECT_EQ(info.FormatEntry, 4);
  EXPECT_EQ(info.PageCount, 34);
  EXPECT_EQ(read_page(plugin, 33, 1).rows[0][1], uint8_t(254 + 33));
}

// The sources of a palette are added from the weakest to the strongest, and the picture is offered
// and opened again after each, so every step has to override the one before. The picture itself is
// never written to the folder: its name alone leads the plug-in to the files beside it.
TEST_F(Doomimg, PaletteFromTheArchiveThenBesideTheFileThenBuiltIn) {
  TempDir dir;
  Bytes f = kPatch;
  PictureInfo info;
  // Built in: Freedoom's first palette, whose entry 0 is black and entry 4 white.
  ASSERT_TRUE(open_with(dir.file("pic.lmp").c_str(), f, info));
  std::vector<PaletteEntry> pal = palette();
  EXPECT_EQ(pal[0].Red + pal[0].Green + pal[0].Blue, 0);
  EXPECT_EQ(pal[4].Red + pal[4].Green + pal[4].Blue, 3 * 255);

  Bytes lump = doom_playpal(14);
  ASSERT_TRUE(write_file_replacing(dir.file("playpal.lmp"), lump.data(), lump.size()));
  ASSERT_TRUE(open_with(dir.file("pic.lmp").c_str(), f, info));
  // Entry 10 of the fixture's palette has blue 255 - 10; the built-in palette is no longer used.
  EXPECT_EQ(palette()[10].Blue, 245);

  Bytes own(768, 9);
  ASSERT_TRUE(write_file_replacing(dir.file("pic.pal"), own.data(), own.size()));
  ASSERT_TRUE(open_with(dir.file("pic.lmp").c_str(), f, info));
  EXPECT_EQ(palette()[10].Blue, 9) << "NAME.pal comes first";

  // A member of an archive takes the archive's last PLAYPAL, never a file beside the archive.
  Bytes other = doom_playpal(1);
  // Halving makes this palette differ from both rivals: entry 10 has blue 122 here, 245 in the
  // first PLAYPAL and 9 in pic.pal.
  for (uint8_t& b : other) b = uint8_t(b / 2);
  Members wad({{"PLAYPAL", lump}, {"PIC", f}, {"PLAYPAL", other}}, 1);
  // The name still lies in the folder that holds playpal.lmp, so a lookup beside the file would
  // find a palette there.
  ASSERT_TRUE(open_with(dir.file("PIC").c_str(), f, info, &wad.source));
  EXPECT_EQ(palette()[10].Blue, 245 / 2);
}

TEST_F(Doomimg, EmptyPicturesOnlyAsLumpFiles) {
  // Eight zeros are a patch header with no columns and no rows: a picture that has no page yet.
  Bytes empty(8, 0);
  PictureInfo info;
  ASSERT_TRUE(open_with("new.lmp", empty, info));
  EXPECT_EQ(info.PageCount, 0);
  EXPECT_EQ(info.FormatEntry, 0);
  EXPECT_EQ(read_page(plugin, 0, 1).result, -1);
  const Members member({{"NEW", empty}}, 0);
  EXPECT_EQ(takes("NEW", empty, &member.source), 0) << "a member of eight zeros";
  // With no pixels to judge by, the stated kind decides which format the empty picture has.
  Members said({}, -1, "flat");
  ASSERT_TRUE(open_with("new.lmp", empty, info, &said.source));
  EXPECT_EQ(info.FormatEntry, 1);
}

TEST_F(Doomimg, ClaimsBeyondTheBytesAreRefused) {
  // A 64 KB lump claiming 32767 x 32767: refused at once; 4096 x 4096 from 16 KB of empty
  // columns: refused when the page is opened, before a host sizes a bitmap for it.
  Bytes huge = with_u16(with_u16(Bytes(65536), 0, 32767), 2, 32767);
  EXPECT_EQ(takes("huge.lmp", huge), 0);
  Bytes empty_columns = doom_patch(4096, 4096, 0, 0, std::vector<DoomColumn>(4096));
  PictureInfo info;
  // The offer and the opening both succeed, because the columns are well formed; the refusal comes
  // from opening the page, with its 16,777,216 pixels.
  ASSERT_TRUE(open_with("tall.lmp", empty_columns, info));
  EXPECT_EQ(read_page(plugin, 0, 1).result, -1);
  // The height and the empty columns are the same but the width is 64, so neither of those two is
  // what gets the page above refused.
  Bytes fine = doom_patch(64, 4096, 0, 0, std::vector<DoomColumn>(64));
  ASSERT_TRUE(open_with("fine.lmp", fine, info));
  EXPECT_EQ(read_page(plugin, 0, 1).result, 0);
}

// Nothing else is taken: no corpus file, no sample, no random 4 KB, under its own name, as a
// .lmp and as a lump without extension.
TEST_F(Doomimg, NoOtherFileIsTaken) {
  std::vector<std::pair<std::string, Bytes>> files;
  // The fixed seed gives the same 2000 buffers on each run, so a failure can be repeated. 4096
  // bytes is also the size of a flat, which makes size alone a tempting but wrong reason to accept
  // them.
  std::mt19937 random(30);
  for (int i = 0; i < 2000; ++i) {
    Bytes b(4096);
    for (uint8_t& v : b) v = uint8_t(random());
    files.push_back({"random" + std::to_string(i), b});
  }
  std::vector<fs::path> folders;
  // Both the corpus and the samples are optional: without them the random buffers are still
  // tested.
  if (const char* corpus = std::getenv("KESTEL_CORPUS"); corpus && fs::is_directory(corpus)) folders.push_back(corpus);
  TempDir dir;
  const std::string samples = bin_from_environment() + "/kestel-samples";
  // The samples program fills a folder in the temporary directory, which is scanned only if it
  // exits with 0. The quotes keep paths with spaces in one piece.
  if (fs::exists(samples) && std::system(("'" + samples + "' '" + dir.file("s") + "' >/dev/null").c_str()) == 0)
    folders.push_back(dir.file("s"));
  for (const fs::path& folder : folders)
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      Bytes b;
      // The samples' own Doom pictures (imp.lmp) are this plug-in's.
      if (entry.path().extension() == ".lmp") continue;
      if (entry.is_regular_file() && read_file(entry.path().string(), b)) files.push_back({entry.path().string(), b});
    }
  EXPECT_GE(files.size(), 2000u);
  for (const auto& [name, bytes] : files) {
    const std::string stem = fs::path(name).stem().string();
    // Using the stem drops the folder as well, so the second and third names are judged without
    // any hint from the path.
    for (const std::string& as : {name, stem + ".lmp", stem}) EXPECT_EQ(takes(as.c_str(), bytes), 0) << as;
  }
}

// Writing goes through the host's picture session, as kestel-convert import does.
class DoomimgWriter : public Doomimg {
 protected:
  void SetUp() override {
    Doomimg::SetUp();
    // The built-in palette's colours, each at the first entry that has it, so that the nearest
    // entry of every pixel written is exact.
    Bytes f = kPatch;
    PictureInfo info;
    ASSERT_TRUE(open_with("pic.lmp", f, info));
    for (const PaletteEntry& e : palette()) {
      const Colour c{e.Red, e.Green, e.Blue, 255};
      bool seen = false;
      for (const Colour& o : colours) seen = seen || (o.red == c.red && o.green == c.green && o.blue == c.blue);
      if (!seen) colours.push_back(c);
    }
  }
  // Distinct colours in palette order. drawn() takes a remainder by their count, so the list must
  // not be empty.
  std::vector<Colour> colours;
  // The session works with this set of plug-ins; the fixture's own plugin just supplies the
  // palette. It is a member, so it outlives the sessions that the tests create on it as locals.
  PicPlugins plugins{bin_from_environment() + "/Formats/"};
};

// The image with visible pixels where keep says, of colours from the palette.
Image drawn(int32_t width, int32_t height, const std::vector<Colour>& colours,
            const std::function<bool(int32_t, int32_t)>& keep) {
  Image image;
  EXPECT_TRUE(image.allocate(width, height, ImageLayout::Rgba));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Steps of 7 across and 3 down give neighbouring pixels different colours, so an image
      // shifted by a row or column would not compare equal. Pixels that are not kept have alpha 0
      // and become holes.
      const Colour c = keep(x, y) ? colours[size_t(x * 7 + y * 3) % colours.size()] : Colour{0, 0, 0, 0};
      std::memcpy(image.row(y) + 4 * size_t(x), &c, 4);
    }
  return image;
}

TEST_F(DoomimgWriter, APatchWrittenReadsBackWithItsHolesAndOffsetsTallOnesToo) {
  // Column 0 from row 10 to row 650 (posts cut at 254 and at row 254, tall steps below it),
  // column 1 two short runs far down, column 2 nothing, column 3 a run across row 254.
  const auto keep = [](int32_t x, int32_t y) {
    return (x == 0 && y >= 10 && y < 650) || (x == 1 && ((y >= 250 && y < 260) || y >= 690)) ||
           (x == 3 && y >= 200 && y < 300);
  };
  const Image image = drawn(4, 700, colours, keep);
  PictureSession picture(&plugins);
  // The session returns an error text or nullopt, so equality with nullopt means success.
  ASSERT_EQ(picture.create("*.lmp", 0, "new.lmp"), std::nullopt);
  EXPECT_EQ(picture.pageCount(), 0);
  PageSpec wanted;
  wanted.disp_x = -5;
  wanted.disp_y = 12;
  ASSERT_EQ(picture.insertImage(image, wanted), std::nullopt);
  ASSERT_EQ(picture.pageCount(), 1);
  EXPECT_EQ(picture.info().FormatEntry, 0);
  Image back;
  std::string error;
  PageInfo record;
  ASSERT_EQ(picture.renderImage(0, false, back, error, &record), PageResult::Ok) << error;
  EXPECT_EQ(record.DispX, -5);
  EXPECT_EQ(record.DispY, 12);
  ASSERT_EQ(back.layout, ImageLayout::Indexed);
  for (int32_t y = 0; y < 700; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const Colour& c = back.palette[back.row(y)[x]];
      const Colour* want = reinterpret_cast<const Colour*>(image.row(y) + 4 * size_t(x));
      // Visibility is compared for every pixel, in both directions: a lost pixel fails as surely
      // as a filled hole. Colours are compared just for kept pixels, since a hole shows the key
      // colour.
      ASSERT_EQ(c.alpha == 255, keep(x, y)) << x << "," << y;
      if (keep(x, y)) {
        ASSERT_TRUE(c.red == want->red && c.green == want->green && c.blue == want->blue) << x << "," << y;
      }
    }
  // One page is all a picture holds; deleting it leaves the empty picture.
  EXPECT_NE(picture.insertImage(image, wanted), std::nullopt);
  ASSERT_EQ(picture.deletePage(0), std::nullopt);
  EXPECT_EQ(picture.pageCount(), 0);
  // What remains is the header alone, the same eight-byte form that EmptyPicturesOnlyAsLumpFiles
  // opens.
  EXPECT_EQ(picture.bytes().size(), 8u);
  picture.discardChanges();
}

TEST_F(DoomimgWriter, AFlatWhereThePictureIsSaidToBeOne) {
  const PictureSource flat = loose_source("flat");
  PictureSession picture(&plugins);
  // This comes before create, because an empty picture has no size to tell a flat by and is taken
  // for a patch unless the source says otherwise.
  picture.setSource(&flat);
  ASSERT_EQ(picture.create("*.lmp", 1, "floor.lmp"), std::nullopt);
  EXPECT_EQ(picture.info().FormatEntry, 1);
  // 64 x 65 would be 4160 bytes. The failed insertion must leave the picture empty, or the next
  // one would be refused as a second page.
  EXPECT_NE(picture.insertImage(drawn(64, 65, colours, [](int32_t, int32_t) { return true; }), {}), std::nullopt)
      << "not a flat's size";
  const Image image = drawn(64, 64, colours, [](int32_t, int32_t) { return true; });
  ASSERT_EQ(picture.insertImage(image, {}), std::nullopt);
  // 64 x 64 pixels at one byte each: a flat is stored with neither header nor palette.
  ASSERT_EQ(picture.bytes().size(), 4096u);
  EXPECT_EQ(picture.info().FormatEntry, 1);
  picture.discardChanges();
  picture.setSource(nullptr);
}

}  // namespace
}  // namespace kestel::test
