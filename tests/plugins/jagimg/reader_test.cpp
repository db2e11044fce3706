/*
 * Tests the reading half of the jagimg plug-in, from recognising a file to decoding its rows and
 * palette. Most tests build an STI file in memory, put it into the host's file image with open,
 * and then decode pages out of that image. The plug-in and the file image are shared by the whole
 * run and hold one picture at a time, so each test has to load its own file first. The corpus
 * tests do the same with real files and are skipped where there are none.
 */
#include <filesystem>
#include <set>
#include <string>

#include "jagimg_test.h"
#include "platform/file.h"

using namespace jagtest;

namespace {

// Four matching bytes are enough, whatever follows: flags of 99 still pass. The comparison is case
// sensitive, and a null pointer with length 0 has to be answered without being read.
TEST(JagimgIsPicture, OnlyTheSignatureCounts) {
  struct Case { Bytes data; int32_t result; };
  const Case cases[] = {
      {{'S', 'T', 'C', 'I'}, 1},
      {sti_header(99, 0, 0, 0), 1},
      {{'S', 'T', 'C'}, 0},
      {{'S', 'T', 'C', 'J', 0, 0}, 0},
      {{'s', 't', 'c', 'i'}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plugin().IsPicture("a.sti", c.data.data(), int32_t(c.data.size())), c.result);
  EXPECT_EQ(plugin().IsPicture("", nullptr, 0), 0);
}

TEST(JagimgOpenPicture, ReportsKindPagesAndKey) {
  Bytes pal = ramp_palette();
  pal[0] = 10, pal[1] = 20, pal[2] = 30;  // entry 0 is the key even when no pixel uses it
  // Flags 8 never reads a page, so a count without its table still opens.
  Bytes flags8_no_table = sti8(pal, {}, 8);
  // The low byte of the page count: five pages are claimed by a file that ends with its palette at
  // 832.
  flags8_no_table[28] = 5;
  struct Case { const char* name; Bytes file; PictureInfo want; };
  // The wanted values are entry, pages, bits, key present, then the key's red, green and blue.
  // sti16 writes a page count of 8 into the header, but a 16-bit picture reports one page when it
  // has pixels and none when it has only a header.
  const Case cases[] = {
      {"16-bit header only", sti16(5, 5, {}), {0, 0, 16, 0, 0, 0, 0}},
      {"16-bit with pixels", sti16(1, 1, {0x1234}), {0, 1, 16, 0, 0, 0, 0}},
      {"flags 40", sti8(pal, {Page{}, Page{}}, 40), {1, 2, 8, 1, 10, 20, 30}},
      {"flags 41", sti8(pal, {Page{}}, 41), {1, 1, 8, 1, 10, 20, 30}},
      {"flags 8", sti8(pal, {Page{}, Page{}, Page{}}, 8), {1, 3, 8, 1, 10, 20, 30}},
      {"flags 8 without a page table", flags8_no_table, {1, 5, 8, 1, 10, 20, 30}},
  };
  for (const Case& c : cases) {
    PictureInfo info{};
    ASSERT_TRUE(open(c.file, &info)) << c.name;
    // The whole struct is compared at once, so a field that should be 0, such as the key of a
    // 16-bit picture, is checked too.
    EXPECT_EQ(0, memcmp(&info, &c.want, sizeof info)) << c.name << ": entry " << info.FormatEntry
        << " pages " << info.PageCount << " bits " << info.Bits << " key " << info.HasKey;
  }
}

TEST(JagimgOpenPicture, RefusesFilesTooShortForTheirTables) {
  Bytes negative = sti8({}, {});
  negative[28] = 0x00, negative[29] = 0x80;  // a page count of -32768
  Bytes table_cut = sti8({}, {Page{1, 1, 0, 0, {0x01, 0x07, 0x00}}, Page{}});
  // Two records need 832 + 32 = 864 bytes. 852 keeps the first one whole and cuts the second after
  // 4 bytes.
  table_cut.resize(832 + 20);
  Bytes no_palette = sti8({}, {});
  // One byte short of header and palette, 64 + 768 = 832.
  no_palette.resize(831);
  Bytes short_header = sti16(0, 0, {});
  short_header.resize(63);
  for (const Bytes& f : {negative, table_cut, no_palette, short_header}) {
    // OpenPicture is called directly, since open would also return false when IsPicture was the
    // one to refuse.
    load(f);
    kestel::FileImage& img = kestel::file_image();
    PictureInfo info{};
    EXPECT_EQ(plugin().OpenPicture(img.address, img.length, &info), 0) << f.size();
    PageInfo page{};
    EXPECT_EQ(plugin().OpenPage(0, &page), -1);  // nothing is left open from before
  }
}

TEST(JagimgSixteenBit, EveryPageNumberGivesTheOnePictureWordForWord) {
  const std::vector<uint16_t> words = {0x0001, 0xF800, 0x07E0, 0xFFFF, 0x1234, 0x8000};
  ASSERT_TRUE(open(sti16(3, 2, words)));
  // A 16-bit file holds a single picture and no page table, so the page number is not looked at,
  // not even a negative one.
  for (int32_t page : {0, 1, -1, 1000}) {
    Decoded d = decode(page, 2);
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.info.Width, 3);
    EXPECT_EQ(d.info.Height, 2);
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0], (Bytes{0x01, 0x00, 0x00, 0xF8, 0xE0, 0x07}));
    EXPECT_EQ(d.rows[1], (Bytes{0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}));
    EXPECT_EQ(d.results, (std::vector<int32_t>{1, 1}));
  }
}

TEST(JagimgSixteenBit, PixelsPastTheImageAreCutAndSizesReadSigned) {
  ASSERT_TRUE(open(sti16(3, 2, {0x0101, 0x0202, 0x0303, 0x0404})));  // 2 of 6 words missing
  Decoded d = decode(0, 2);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0], (Bytes{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(d.rows[1], (Bytes{4, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(d.results, (std::vector<int32_t>{1, 0}));

  // Width 0x8000 reads as -32768 and height 0xFFFF as -1. The page still opens with these sizes.
  ASSERT_TRUE(open(sti16(int16_t(0x8000), int16_t(0xFFFF), {})));
  PageInfo info{};
  ASSERT_EQ(plugin().OpenPage(0, &info), 0);
  EXPECT_EQ(info.Width, -32768);
  EXPECT_EQ(info.Height, -1);
  uint8_t line[4] = {9, 9, 9, 9};
  // Called by hand because decode asks for no line when the height is negative. A negative width
  // must write nothing.
  plugin().GetLine(line, info.Width);
  EXPECT_EQ(line[0], 9);
}

TEST(JagimgEightBit, PageRecordsAndRefusedPageNumbers) {
  Page a{2, 1, -3, 40, {0x02, 0x05, 0x06, 0x00}};
  // All four fields are signed 16-bit values widened to 32 bits: 0x8001 becomes -32767, 0xFFFE
  // becomes -2 and 0xFFFF becomes -1.
  Page b{int16_t(0x8001), int16_t(0xFFFE), int16_t(0xFFFF), 7, {0x00}};
  Bytes file = sti8(ramp_palette(), {a, b});
  ASSERT_TRUE(open(file));
  PageInfo info{};
  ASSERT_EQ(plugin().OpenPage(0, &info), 0);
  EXPECT_EQ((std::vector<int32_t>{info.Width, info.Height, info.DispX, info.DispY}),
            (std::vector<int32_t>{2, 1, -3, 40}));
  ASSERT_EQ(plugin().OpenPage(1, &info), 0);
  EXPECT_EQ((std::vector<int32_t>{info.Width, info.Height, info.DispX, info.DispY}),
            (std::vector<int32_t>{-32767, -2, -1, 7}));
  // With two pages, 2 is the first number past the end. 1 << 30 times 16 wraps to 0 in 32 bits and
  // would hit the first record. A refused call must leave the caller's info alone.
  for (int32_t page : {-1, 2, 1 << 30}) {
    PageInfo untouched{7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(plugin().OpenPage(page, &untouched), -1) << page;
    EXPECT_EQ(untouched.Width, 7);
  }
  // Data starting behind the image's end.
  Bytes far = file;
  // The offset field of the second record. The data area holds only 4 + 1 = 5 bytes, so 100 lies
  // behind it. Offsets are judged page by page, which is why the picture and page 0 still open.
  kestel::put_u32le(&far[832 + 16], 100);
  ASSERT_TRUE(open(far));
  EXPECT_EQ(plugin().OpenPage(0, &info), 0);
  EXPECT_EQ(plugin().OpenPage(1, &info), -1);
  // Flags 8: opens, but has no page that can be read, with its table or without.
  Bytes no_table = sti8(ramp_palette(), {}, 8);
  // Makes pages 0 and 1 lie below the count, so it is the flags and not the number that refuse
  // them.
  no_table[28] = 2;
  for (const Bytes& f : {sti8(ramp_palette(), {a, b}, 8), no_table}) {
    ASSERT_TRUE(open(f));
    for (int32_t page : {0, 1}) EXPECT_EQ(plugin().OpenPage(page, &info), -1) << page;
  }
}

// Each case: one page of two rows of width 4; the encoded bytes; the lines as GetLine left them
// (0xEE where nothing was written) and its results.
TEST(JagimgEightBit, RowDecoding) {
  constexpr uint8_t E = 0xEE;
  struct Case {
    const char* name;
    Bytes data;
    Bytes row0, row1;
    int32_t result0, result1;
  };
  // A byte of 0x80 or more skips its low seven bits' worth of pixels, a smaller one is followed by
  // that many literal indices, and 0 closes a row. In the overshoot case 0x87 skips 7 pixels in a
  // row of 4, so the row is full and the literal run of 5 behind it is stepped over unstored; the
  // next row then starts at 0x02. Data that runs out gives result 0, but the pixels decoded before
  // that stay.
  const Case cases[] = {
      {"transparent row, its 0 consumed at once",
       {0x84, 0x00, 0x04, 1, 2, 3, 4, 0x00}, {E, E, E, E}, {1, 2, 3, 4}, 1, 1},
      {"literal row, its 0 consumed by the next row",
       {0x04, 9, 8, 7, 6, 0x00, 0x81, 0x02, 5, 5, 0x81, 0x00}, {9, 8, 7, 6}, {E, 5, 5, E}, 1, 1},
      {"transparent then literal without a closing 0 between",
       {0x82, 0x02, 1, 2, 0x00, 0x01, 3, 0x83, 0x00}, {E, E, 1, 2}, {3, E, E, E}, 1, 1},
      {"two transparent runs in a row re-test the width",
       {0x82, 0x82, 0x84, 0x00}, {E, E, E, E}, {E, E, E, E}, 1, 1},
      {"a literal run past the width is cut and stepped over",
       {0x03, 1, 2, 3, 0x03, 4, 5, 6, 0x00, 0x04, 7, 7, 7, 7}, {1, 2, 3, 4}, {7, 7, 7, 7}, 1, 1},
      {"a literal right after a transparent run that overshot the row",
       {0x87, 0x05, 1, 2, 3, 4, 5, 0x02, 6, 6, 0x82}, {E, E, E, E}, {6, 6, E, E}, 1, 1},
      {"data ending inside a literal run",
       {0x01, 1, 0x05, 2, 3}, {1, 2, 3, E}, {E, E, E, E}, 0, 0},
      {"data ending after a transparent run",
       {0x81}, {E, E, E, E}, {E, E, E, E}, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open(sti8(ramp_palette(), {Page{4, 2, 0, 0, c.data}}))) << c.name;
    // decode fills the line with 0xEE, the same value as E, and its guard bytes catch a run
    // written past the width.
    Decoded d = decode(0, 1);
    ASSERT_EQ(d.open, 0) << c.name;
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0], c.row0) << c.name;
    EXPECT_EQ(d.rows[1], c.row1) << c.name;
    EXPECT_EQ(d.results, (std::vector<int32_t>{c.result0, c.result1})) << c.name;
  }
}

TEST(JagimgEightBit, PaletteIsCopiedWithoutItsFlagsAndCutToTheImage) {
  ASSERT_TRUE(open(sti8(ramp_palette(), {})));
  PaletteEntry pal[256];
  memset(pal, 0x77, sizeof pal);
  EXPECT_EQ(plugin().GetPalette(pal), 1);
  EXPECT_EQ((Bytes{pal[0].Red, pal[0].Green, pal[0].Blue, pal[0].Flags}), (Bytes{1, 2, 3, 0x77}));
  EXPECT_EQ((Bytes{pal[200].Red, pal[200].Green, pal[200].Blue, pal[200].Flags}),
            (Bytes{200, 55, 100, 0x77}));
  // A 16-bit picture has no palette; what lies there is copied as far as the image goes.
  ASSERT_TRUE(open(sti16(1, 2, {0x2211, 0x4433})));
  memset(pal, 0x77, sizeof pal);
  // The image ends at 64 + 4 bytes, so only 0x11, 0x22, 0x33 form a whole entry. The fourth byte,
  // 0x44, is not copied into the next one.
  EXPECT_EQ(plugin().GetPalette(pal), 0);
  EXPECT_EQ((Bytes{pal[0].Red, pal[0].Green, pal[0].Blue, pal[1].Red}),
            (Bytes{0x11, 0x22, 0x33, 0x77}));
}

// Gives an empty path when the variable is not set, which the callers must test before using it.
std::filesystem::path corpus_dir() {
  const char* c = std::getenv("KESTEL_CORPUS");
  return c ? std::filesystem::path(c) / "sti" : std::filesystem::path();
}

Bytes read_file(const std::filesystem::path& p) {
  Bytes bytes;
  EXPECT_TRUE(kestel::read_file(p.string(), bytes)) << p;
  return bytes;
}

TEST(JagimgCorpus, EveryRealFileDecodesEveryPage) {
  const auto dir = corpus_dir();
  if (dir.empty() || !std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string ext = entry.path().extension().string();
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".sti") continue;
    ++files;
    PictureInfo info{};
    ASSERT_TRUE(open(read_file(entry.path()), &info)) << entry.path();
    EXPECT_EQ(info.Bits, 8);
    ASSERT_GT(info.PageCount, 0);
    PaletteEntry pal[256];
    EXPECT_EQ(plugin().GetPalette(pal), 1);
    for (int32_t page = 0; page < info.PageCount; ++page) {
      Decoded d = decode(page, 1);
      ASSERT_EQ(d.open, 0) << entry.path() << " page " << page;
      // A result of 0 would mean that the data ended before the row was full.
      for (int32_t r : d.results) ASSERT_EQ(r, 1) << entry.path() << " page " << page;
    }
  }
  // A corpus directory without a single .sti file is a failure, not a silent pass.
  EXPECT_GT(files, 0);
}

TEST(JagimgCorpus, PixelsReadOffTheBytesByHand) {
  const auto path = corpus_dir() / "inventory-graphic-not-found-small-sp.sti";
  // With no corpus set, path is just the bare file name and could match something in the working
  // directory, so the directory is tested as well.
  if (corpus_dir().empty() || !std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
  PictureInfo info{};
  ASSERT_TRUE(open(read_file(path), &info));
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ((std::vector<int32_t>{info.KeyRed, info.KeyGreen, info.KeyBlue}),
            (std::vector<int32_t>{0, 0, 0}));
  PaletteEntry pal[256];
  plugin().GetPalette(pal);
  EXPECT_EQ((Bytes{pal[1].Red, pal[1].Green, pal[1].Blue}), (Bytes{0xF4, 0x00, 0xF4}));
  EXPECT_EQ((Bytes{pal[4].Red, pal[4].Green, pal[4].Blue}), (Bytes{0xF8, 0x00, 0xF8}));
  Decoded d = decode(0, 1);
  ASSERT_EQ(d.open, 0);
  EXPECT_EQ(d.info.Width, 25);
  EXPECT_EQ(d.info.Height, 15);
  constexpr uint8_t E = 0xEE;
  // Rows 0 to 2 are 0x99 0x00: 25 transparent pixels. Row 3 is
  // 85 01 01 82 01 01 83 01 02 83 03 03 03 04 86 00, row 4
  // 85 01 01 82 05 01 02 00 02 02 82 01 01 89 00.
  EXPECT_EQ(d.rows[0], Bytes(25, E));
  Bytes row3(25, E), row4(25, E);
  // 0x85 skips pixels 0 to 4, 01 01 sets pixel 5, 0x82 skips 6 and 7, and so on up to 0x86, which
  // skips 19 to 24 and completes the 25.
  row3[5] = 1, row3[8] = 1, row3[12] = 2, row3[16] = 3, row3[17] = 3, row3[18] = 4;
  // The run of five fills pixels 8 to 12. Pixel 10 is a literal index 0, which is written, unlike
  // a transparent pixel, which keeps the fill value.
  row4[5] = 1, row4[8] = 1, row4[9] = 2, row4[10] = 0, row4[11] = 2, row4[12] = 2, row4[15] = 1;
  EXPECT_EQ(d.rows[3], row3);
  EXPECT_EQ(d.rows[4], row4);
}

}  // namespace
