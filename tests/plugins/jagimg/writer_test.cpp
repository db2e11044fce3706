#include <memory>
#include <random>

#include "jagimg_test.h"
#include "plugins/common/nearest.h"

using namespace jagtest;

namespace {

// One 16-byte entry of the page table, in file order, with height before width. record() fills it
// by position, so the order of the fields must not change.
struct Record {
  uint32_t offset, length;
  int16_t disp_x, disp_y, height, width;
};

int32_t page_count(const Bytes& f) { return kestel::ByteView(f.data(), f.size()).i16le(28); }

// Only for 8-bit pictures: the table starts behind the 64-byte header and the 768-byte palette,
// which puts page 2 at 832 + 32 = 864. The page is not checked against the count.
Record record(const Bytes& f, int32_t page) {
  kestel::ByteView v(f.data(), f.size());
  size_t r = 832 + 16 * size_t(page);
  return {v.u32le(r), v.u32le(r + 4), v.i16le(r + 8), v.i16le(r + 10), v.i16le(r + 12),
          v.i16le(r + 14)};
}

// The encoded data of a page, found through its record.
Bytes page_data(const Bytes& f, int32_t page) {
  Record r = record(f, page);
  // Offsets count from the end of the table, so the data area itself moves by 16 bytes with each
  // page added or removed.
  size_t at = 832 + 16 * size_t(page_count(f)) + r.offset;
  return Bytes(f.begin() + at, f.begin() + at + r.length);
}

// The plain search: entries 255 down to first, smallest sum of squares, the first found (the
// higher index) among equals.
uint8_t plain_nearest(const Bytes& pal, int r, int g, int b, int first = 1) {
  int best = 1 << 30, index = 0;
  for (int i = 255; i >= first; --i) {
    int dr = pal[3 * i] - r, dg = pal[3 * i + 1] - g, db = pal[3 * i + 2] - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, index = i;
  }
  return uint8_t(index);
}

// A picture with the ramp palette and one page, so that CreatePage neither builds a palette nor
// meets an empty table.
Bytes one_page_picture() { return sti8(ramp_palette(), {Page{1, 1, 0, 0, {0x01, 0x10, 0x00}}}); }

TEST(JagimgNearestColour, SameAnswerAsThePlainSearch) {
  std::mt19937 rng(7);
  auto owner = std::make_unique<kestel::NearestColour>();  // too big for the stack
  kestel::NearestColour& nearest = *owner;
  // Before any palette is taken the remembered answers must read as empty, not loop forever.
  EXPECT_EQ(nearest.find(0x123456), nearest.search(0x123456));
  // Rounds 6 on take entry 0 as well, as the Doom writer does.
  for (int round = 0; round < 9; ++round) {
    Bytes pal(768);
    // Few distinct values make many ties between entries; entry 0 matches every colour exactly
    // from round 4 on, and before round 6 must never be chosen.
    const int spread = round % 6 < 2 ? 4 : round % 6 < 4 ? 40 : 256;
    const int first = round >= 6 ? 0 : 1;
    for (auto& c : pal) c = uint8_t(rng() % spread * (256 / spread));
    if (round >= 4) pal[0] = pal[1] = pal[2] = 128;
    nearest.reset(pal.data(), first);
    for (int i = 0; i < 4000; ++i) {
      uint32_t rgb = rng() & 0xFFFFFF;
      if (i % 3 == 0) rgb = 0x808080;
      const uint8_t want =
          plain_nearest(pal, int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF), first);
      ASSERT_EQ(nearest.find(rgb), want) << "round " << round << " colour " << std::hex << rgb;
      ASSERT_EQ(nearest.search(rgb), want);
    }
  }
}

TEST(JagimgCreatePicture, NewPicturesOpenAndTakeTheirFirstPage) {
  struct Case { int32_t entry; size_t size; uint8_t flags; uint8_t pages; int32_t bits; };
  for (Case c : {Case{0, 64, 4, 0, 16}, Case{1, 832, 40, 0, 8}, Case{7, 832, 40, 0, 8}}) {
    load({0xAB});
    kestel::FileImage& f = kestel::file_image();
    ASSERT_EQ(plugin().CreatePicture(c.entry, f.address, 12345), 1);
    Bytes img = image();
    ASSERT_EQ(img.size(), c.size + 1);
    Bytes want(c.size, 0);
    memcpy(want.data(), "STCI", 4);
    want[16] = c.flags;
    if (c.entry == 0) {
      // What a 16-bit STI holds: masks of 5, 6 and 5 bits and a depth of 16, so that the game
      // and other readers decode the words as the plug-in writes them.
      kestel::put_u32le(&want[24], 0xF800), kestel::put_u32le(&want[28], 0x07E0);
      kestel::put_u32le(&want[32], 0x001F);
      want[40] = 5, want[41] = 6, want[42] = 5, want[44] = 16;
    } else {
      want[25] = 1, want[28] = c.pages, want[30] = want[31] = want[32] = 8, want[44] = 8;
    }
    want.push_back(0xAB);
    EXPECT_EQ(img, want) << c.entry;

    // The picture is complete without the byte behind it.
    kestel::FileImage& g = kestel::file_image();
    g.length -= 1;
    PictureInfo info{};
    ASSERT_TRUE(reopen(&info));
    EXPECT_EQ(info.PageCount, 0);
    EXPECT_EQ(info.Bits, c.bits);
    Rows rows(2, 1);
    rows.set(0, 0, 9, 8, 7);
    PageInfo page = page_info(2, 1);
    EXPECT_EQ(plugin().CreatePage(0, rows.get(), &page), 1) << c.entry;
  }
  load({});
  FailGrowthAfter fail(0);
  EXPECT_EQ(plugin().CreatePicture(1, kestel::file_image().address, 0), 0);
  EXPECT_EQ(kestel::file_image().length, 0);
}

// One row through CreatePage: key colour (1, 2, 3), every other pixel (0, 255, 0), nearest to
// entry 1 of the ramp.
TEST(JagimgCreatePage, RowEncoding) {
  struct Case { const char* name; std::string row; Bytes want; };
  // Entry 1 of the ramp is (1, 254, 0), at a squared distance of 2 from (0, 255, 0); entry 2 is
  // already at 9.
  const uint8_t I = 1;
  auto repeat = [](const std::string& s, int n) { std::string r; while (n--) r += s; return r; };
  auto literal = [&](int n) { Bytes b{uint8_t(n)}; b.insert(b.end(), size_t(n), I); return b; };
  // A run holds at most 127 pixels, so 200 becomes 127 + 73, with a single closing 0 behind both.
  // Key pixels split the same way: 255 is 0x80 + 127, and 127 + 127 + 46 = 300.
  Bytes stretch200 = literal(127);
  Bytes rest = literal(73);
  stretch200.insert(stretch200.end(), rest.begin(), rest.end());
  stretch200.push_back(0);
  const Case cases[] = {
      {"300 key pixels", std::string(300, 'k'), {255, 255, 174, 0}},
      {"key in the middle", "pkp", {1, I, 129, 1, I, 0}},
      {"empty row", "", {0}},
      {"literal stretch of 200", std::string(200, 'p'), stretch200},
      {"key at both ends", "kppkk", {129, 2, I, I, 130, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open(one_page_picture()));
    const int32_t w = int32_t(c.row.size());
    Rows rows(w, 1);
    for (int32_t x = 0; x < w; ++x)
      c.row[x] == 'k' ? rows.set(x, 0, 1, 2, 3) : rows.set(x, 0, 0, 255, 0);
    PageInfo page = page_info(w, 1, 0, 0, 1, 2, 3);
    // Page 1 equals the count, so the new page is appended and the one already there stays page 0.
    ASSERT_EQ(plugin().CreatePage(1, rows.get(), &page), 1) << c.name;
    EXPECT_EQ(page_data(image(), 1), c.want) << c.name;
  }

  // The widest row whose worst case still fits the row buffer, and one pixel more.
  for (int32_t w : {2730, 2731}) {
    ASSERT_TRUE(open(one_page_picture()));
    const Bytes before = image();
    Rows rows(w, 1);
    const std::string pattern = repeat("pk", w / 2 + 1);
    for (int32_t x = 0; x < w; ++x)
      pattern[x] == 'k' ? rows.set(x, 0, 1, 2, 3) : rows.set(x, 0, 0, 255, 0);
    PageInfo page = page_info(w, 1, 0, 0, 1, 2, 3);
    const int32_t result = plugin().CreatePage(1, rows.get(), &page);
    if (w == 2730) {
      ASSERT_EQ(result, 1);
      EXPECT_EQ(page_data(image(), 1).size(), 4096u);
    } else {
      EXPECT_EQ(result, 0);
      // The refusal must come without a trace: no record, no changed count and no new data.
      EXPECT_EQ(image(), before);
    }
  }
}

TEST(JagimgCreatePage, FirstPageBuildsThePaletteInOrderOfAppearance) {
  Bytes pal(768, 0x55);
  ASSERT_TRUE(open(sti8(pal, {})));
  Rows rows(3, 2);
  rows.set(0, 0, 10, 20, 30);
  rows.set(1, 0, 1, 2, 3);  // the key colour takes an entry like any other
  rows.set(2, 0, 10, 20, 30);
  rows.set(0, 1, 40, 50, 60);
  rows.set(1, 1, 1, 2, 3);
  rows.set(2, 1, 10, 20, 31);
  PageInfo page = page_info(3, 2, 0, 0, 1, 2, 3);
  ASSERT_EQ(plugin().CreatePage(0, rows.get(), &page), 1);
  Bytes img = image();
  Bytes want = pal;
  const Bytes colours = {10, 20, 30, 1, 2, 3, 40, 50, 60, 10, 20, 31};
  // Entry 0 keeps its old bytes, and the colours found go in from entry 1 on.
  std::copy(colours.begin(), colours.end(), want.begin() + 3);
  EXPECT_EQ(Bytes(img.begin() + 64, img.begin() + 832), want);
  // Reading order gives (10, 20, 30) index 1, the key 2, (40, 50, 60) 3 and (10, 20, 31) 4. Index
  // 2 does not show up in the data, because key pixels are written as skips (129).
  EXPECT_EQ(page_data(img, 0), (Bytes{1, 1, 129, 1, 1, 0, 1, 3, 129, 1, 4, 0}));

  // More than 255 colours: the first 255 fill the palette, the rest map to their nearest.
  ASSERT_TRUE(open(sti8(pal, {})));
  Rows many(300, 1);
  // Gives 300 different colours: x = 255 is (255, 0, 0), x = 256 starts again at (0, 1, 0).
  for (int32_t x = 0; x < 300; ++x) many.set(x, 0, uint8_t(x), uint8_t(x >> 8), 0);
  // Without key arguments the key is -1, so no pixel is transparent and the whole row is literal.
  page = page_info(300, 1);
  ASSERT_EQ(plugin().CreatePage(0, many.get(), &page), 1);
  img = image();
  EXPECT_EQ((Bytes{img[64 + 3 * 255], img[64 + 3 * 255 + 1], img[64 + 3 * 255 + 2]}),
            (Bytes{254, 0, 0}));
  EXPECT_EQ((Bytes{img[64], img[65], img[66]}), (Bytes{0x55, 0x55, 0x55}));
  Bytes data = page_data(img, 0);
  ASSERT_EQ(data.size(), 3u + 300 + 1);  // runs of 127, 127 and 46, and the closing 0
  // Skips the count byte in front of each run: pixel 126 is at 127, byte 128 is the second count,
  // and pixel 127 is at 129.
  auto index_of = [&](int x) { return data[size_t(x + 1 + x / 127)]; };
  EXPECT_EQ(index_of(0), 1);
  EXPECT_EQ(index_of(254), 255);  // colour (254, 0, 0), the last one taken
  EXPECT_EQ(index_of(255), 255);  // (255, 0, 0) is nearest to it
  // Pixel 299 is (43, 1, 0); the entry taken for x = 43, at index 44, is only 1 away.
  EXPECT_EQ(index_of(299), plain_nearest(Bytes(img.begin() + 64, img.begin() + 832), 43, 1, 0));
}

TEST(JagimgCreatePage, InsertingShiftsRecordsAndOffsets) {
  const Page a{1, 1, 5, 6, {0x01, 0x07, 0x00}}, b{2, 1, -1, -2, {0x82, 0x00}};
  for (int32_t at : {0, 1, 2}) {
    ASSERT_TRUE(open(sti8(ramp_palette(), {a, b})));
    const Bytes before = image();
    Rows rows(2, 1);
    rows.set(0, 0, 9, 246, 4);  // entry 9 exactly
    rows.set(1, 0, 9, 246, 4);
    PageInfo page = page_info(2, 1, -300, 32767, 1, 2, 3);
    ASSERT_EQ(plugin().CreatePage(at, rows.get(), &page), 1) << at;
    Bytes img = image();
    ASSERT_EQ(page_count(img), 3);
    const Bytes data = {0x02, 9, 9, 0x00};
    EXPECT_EQ(page_data(img, at), data) << at;
    Record r = record(img, at);
    EXPECT_EQ((std::vector<int>{r.width, r.height, r.disp_x, r.disp_y}),
              (std::vector<int>{2, 1, -300, 32767}));
    EXPECT_EQ(kestel::ByteView(img.data(), img.size()).u32le(8), 3u + 2u + 4u);
    EXPECT_EQ(img.size(), before.size() + 16 + 4);
    // The old pages keep their data and follow in their order around the new one.
    int32_t old = 0;
    for (int32_t i = 0; i < 3; ++i) {
      if (i == at) continue;
      EXPECT_EQ(page_data(img, i), page_data(before, old)) << at << " " << i;
      Record o = record(before, old++);
      EXPECT_EQ(record(img, i).offset, o.offset + (i > at ? 4u : 0u));
    }
  }
}

TEST(JagimgCreatePage, RoundTripThroughTheReader) {
  ASSERT_TRUE(open(sti8(Bytes(768, 0), {})));
  // A first page defining the palette, then a second one reduced to it.
  Rows first(4, 2);
  const uint8_t colours[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {7, 7, 7}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t* c = colours[(x + y) % 4];
      first.set(x, y, c[0], c[1], c[2]);
    }
  PageInfo page = page_info(4, 2, 0, 0, 7, 7, 7);
  ASSERT_EQ(plugin().CreatePage(0, first.get(), &page), 1);
  Rows second(3, 1);
  // The nearest entry is (200, 0, 0), at a distance of 100 + 100 + 25 = 225, so this pixel reads
  // back as index 1.
  second.set(0, 0, 190, 10, 5);
  second.set(1, 0, 7, 7, 7);
  second.set(2, 0, 1, 1, 180);
  page = page_info(3, 1, 0, 0, 7, 7, 7);
  ASSERT_TRUE(reopen());
  ASSERT_EQ(plugin().CreatePage(1, second.get(), &page), 1);

  PictureInfo info{};
  ASSERT_TRUE(reopen(&info));
  EXPECT_EQ(info.PageCount, 2);
  constexpr uint8_t E = 0xEE;
  Decoded d0 = decode(0, 1), d1 = decode(1, 1);
  ASSERT_EQ(d0.rows.size(), 2u);
  // The colours took entries 1 to 4 in reading order. The fourth is the key, so its pixels are
  // skipped and keep decode's fill value.
  EXPECT_EQ(d0.rows[0], (Bytes{1, 2, 3, E}));
  EXPECT_EQ(d0.rows[1], (Bytes{2, 3, E, 1}));
  ASSERT_EQ(d1.rows.size(), 1u);
  EXPECT_EQ(d1.rows[0], (Bytes{1, E, 3}));
  EXPECT_EQ(d1.results, (std::vector<int32_t>{1}));
}

TEST(JagimgDeletePage, OtherPagesReadBackUnchanged) {
  const std::vector<Page> pages = {Page{1, 1, 0, 0, {0x01, 0x07, 0x00}},
                                   Page{2, 2, 1, 1, {0x82, 0x02, 3, 4, 0x00}},
                                   Page{3, 1, 2, 2, {0x03, 5, 6, 7, 0x00}}};
  for (int32_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(open(sti8(ramp_palette(), pages)));
    const Bytes before = image();
    // DeletePage returns the new length of the image: the old one less a 16-byte record and the
    // page's data.
    EXPECT_EQ(plugin().DeletePage(k), int32_t(before.size() - 16 - pages[k].data.size()));
    Bytes img = image();
    ASSERT_EQ(page_count(img), 2);
    EXPECT_EQ(kestel::ByteView(img.data(), img.size()).u32le(8),
              3u + 5u + 5u - pages[k].data.size());
    std::vector<Page> rest = pages;
    rest.erase(rest.begin() + k);
    // Comparing with a file built from the remaining pages checks order, offsets, count and total
    // size in one go.
    EXPECT_EQ(img, sti8(ramp_palette(), rest)) << k;
  }
  // The only page: header and palette stay.
  ASSERT_TRUE(open(sti8(ramp_palette(), {pages[0]})));
  EXPECT_EQ(plugin().DeletePage(0), 832);
  Bytes want = sti8(ramp_palette(), {});
  EXPECT_EQ(image(), want);
}

TEST(JagimgRefusals, NothingChanges) {
  Bytes bad_offset = sti8(ramp_palette(), {Page{1, 1, 0, 0, {0x01, 0x07, 0x00}}});
  Bytes bad_count = sti8(ramp_palette(), {});
  bad_count[28] = 3;
  kestel::put_u32le(&bad_offset[832], 1000);
  Bytes full = sti8(ramp_palette(), {});
  kestel::put_u16le(&full[28], 32767);
  full.resize(832 + 16 * 32767, 0);
  struct Case {
    const char* name; Bytes file; int32_t page; int32_t width; bool create, del;
    int32_t disp_y = 0;
    const char* why = "";  // what GetErrorText names after CreatePage
  };
  const Case cases[] = {
      {"page -1", one_page_picture(), -1, 1, true, true},
      {"page past the end", one_page_picture(), 2, 1, true, false},
      {"page equal to the count", one_page_picture(), 1, 1, false, true},
      {"flags 8", sti8(ramp_palette(), {}, 8), 0, 1, true, false},
      {"record pointing outside the data area", bad_offset, 0, 1, true, true},
      {"a page count past the image", bad_count, 0, 1, true, false},
      {"a width the row buffer cannot hold", one_page_picture(), 0, 2731, true, false, 0,
       "the encoder takes rows of at most 2730 pixels, not 2731"},
      {"a 32768th page", full, 0, 1, true, false, 0, "an STI picture holds at most 32767 pages"},
      {"a displacement outside 16 bits", one_page_picture(), 0, 1, true, false, -32769,
       "displacement 0,-32769 is outside -32768 to 32767"},
  };
  for (const Case& c : cases) {
    load(c.file);
    kestel::FileImage& f = kestel::file_image();
    PictureInfo info{};
    plugin().OpenPicture(f.address, f.length, &info);
    Rows rows(c.width, 1);
    PageInfo page = page_info(c.width, 1, 0, c.disp_y);
    if (c.create) {
      EXPECT_EQ(plugin().CreatePage(c.page, rows.get(), &page), 0) << c.name;
      EXPECT_EQ(image(), c.file) << c.name;
      char why[200] = {};
      plugin().GetErrorText(why, sizeof why);
      if (*c.why) {
        EXPECT_STREQ(why, c.why) << c.name;
      }
    }
    if (c.del) {
      EXPECT_EQ(plugin().DeletePage(c.page), int32_t(c.file.size())) << c.name;
      EXPECT_EQ(image(), c.file) << c.name;
    }
  }
}

// Every allocation point of CreatePage fails in turn; the image must come back as it was.
TEST(JagimgRefusals, AFailedGrowthTakesEverythingBack) {
  Rows rows(3, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) rows.set(x, y, uint8_t(50 * x), uint8_t(70 * y), 9);
  PageInfo page = page_info(3, 3);
  const Bytes animated = sti8(ramp_palette(), {Page{1, 1, 0, 0, {0x01, 0x10, 0x00}}}, 40, animation_records(1, 1));
  for (const Bytes& file : {sti8(Bytes(768, 0), {}), one_page_picture(), sti16(2, 1, {1, 2}), animated}) {
    for (int allowed = 0;; ++allowed) {
      ASSERT_TRUE(open(file));
      int32_t result;
      {
        FailGrowthAfter fail(allowed);
        result = plugin().CreatePage(0, rows.get(), &page);
      }
      if (result == 1) break;  // enough growth for the whole page
      EXPECT_EQ(image(), file) << "after " << allowed << " allocations";
      ASSERT_LT(allowed, 10);
    }
  }
}

TEST(JagimgSixteenBit, CreatePageReplacesThePixelsAndDeleteEmptiesThem) {
  ASSERT_TRUE(open(sti16(1, 1, {0xFFFF})));
  Rows rows(2, 2);
  rows.set(0, 0, 255, 255, 255);
  rows.set(1, 0, 8, 4, 16);  // 8 >> 3 = 1 red, 4 >> 3 = 0 green, 16 >> 3 = 2 blue
  rows.set(0, 1, 0, 8, 0);   // green 1 lands in bit 6, bit 5 stays clear
  rows.set(1, 1, 7, 7, 7);
  PageInfo page = page_info(2, 2, 5, 5);
  // Page 3 is accepted although the file has one picture: a 16-bit picture is replaced whatever
  // the number.
  ASSERT_EQ(plugin().CreatePage(3, rows.get(), &page), 1);
  // White gives 0xF800 + 0x07C0 + 0x001F = 0xFFDF, with bit 5 clear. (8, 4, 16) gives 0x0800 + 2,
  // and 7 >> 3 is 0 in every channel.
  Bytes want = sti16(2, 2, {0xFFDF, 0x0802, 0x0040, 0x0000});
  // CreatePage records the pixel bytes, 2 * 2 * 2 = 8, at both 4 and 8, where sti16 leaves zeros.
  // The displacements of 5 are not stored.
  kestel::put_u32le(&want[4], 8);
  kestel::put_u32le(&want[8], 8);
  EXPECT_EQ(image(), want);
  PictureInfo info{};
  ASSERT_TRUE(reopen(&info));
  EXPECT_EQ(info.PageCount, 1);

  EXPECT_EQ(plugin().DeletePage(7), 64);
  // Width, height and both size fields are expected back at 0, leaving a bare 64-byte header.
  Bytes empty = sti16(0, 0, {});
  EXPECT_EQ(image(), empty);
  EXPECT_EQ(plugin().DeletePage(0), 64);  // nothing left to remove
  EXPECT_EQ(image(), empty);
}


// Pages of the game's animation pictures, 2 directions of 3 frames, each 1x1 of index p + 1.
Bytes animation_picture(const Bytes& app_data) {
  std::vector<Page> pages;
  for (uint8_t p = 0; p < 6; ++p) pages.push_back(Page{1, 1, 0, 0, {0x01, uint8_t(p + 1), 0x00}});
  return sti8(ramp_palette(), pages, 40, app_data);
}

uint32_t u32_at(const Bytes& f, size_t at) { return kestel::ByteView(f.data(), f.size()).u32le(at); }

// The file as a reader takes it: data right behind the table, the records right behind the
// data, nothing after them.
void expect_laid_out(const Bytes& f, int32_t pages, const std::string& what) {
  uint32_t stored = 0;
  for (int32_t i = 0; i < pages; ++i) stored += record(f, i).length;
  EXPECT_EQ(page_count(f), pages) << what;
  EXPECT_EQ(u32_at(f, 8), stored) << what;
  EXPECT_EQ(u32_at(f, 48), 16u * uint32_t(pages)) << what;
  EXPECT_EQ(f.size(), 832 + 16 * size_t(pages) + stored + 16 * size_t(pages)) << what;
}

TEST(JagimgAppData, InsertAndDeleteKeepEveryPageItsRecord) {
  const Bytes records = animation_records(2, 3);
  const Bytes file = animation_picture(records);
  for (int32_t at : {0, 3, 6}) {
    ASSERT_TRUE(open(file));
    Rows rows(1, 1);
    rows.set(0, 0, 9, 246, 4);
    PageInfo page = page_info(1, 1);
    ASSERT_EQ(plugin().CreatePage(at, rows.get(), &page), 1) << at;
    const Bytes img = image();
    expect_laid_out(img, 7, "insert at " + std::to_string(at));
    for (int32_t i = 0; i < 7; ++i) {
      const Bytes want = i == at ? Bytes(16, 0) : app_record(file, i < at ? i : i - 1);
      EXPECT_EQ(app_record(img, i), want) << "insert at " << at << ", page " << i;
    }
  }
  for (int32_t gone : {0, 1, 5}) {
    ASSERT_TRUE(open(file));
    ASSERT_EQ(plugin().DeletePage(gone), int32_t(file.size()) - 16 - 3 - 16);
    const Bytes img = image();
    expect_laid_out(img, 5, "delete " + std::to_string(gone));
    for (int32_t i = 0; i < 5; ++i)
      EXPECT_EQ(app_record(img, i), app_record(file, i < gone ? i : i + 1)) << "delete " << gone << ", page " << i;
  }
  // Indexed pages take their records the same way.
  ASSERT_TRUE(open(file));
  const uint8_t index = 7;
  const uint8_t* row = &index;
  PageInfo page = page_info(1, 1);
  ASSERT_EQ(plugin().CreateIndexedPage(2, &row, &page), 1);
  expect_laid_out(image(), 7, "indexed insert");
  EXPECT_EQ(app_record(image(), 3), app_record(file, 2));
}

TEST(JagimgAppData, RecordsReadSetAndOtherKindsLeftAlone) {
  ASSERT_TRUE(open(animation_picture(animation_records(2, 3))));
  uint8_t data[16] = {};
  char text[200] = {};
  ASSERT_EQ(plugin().GetPageData(3, data, 16, text, sizeof text), 16);
  EXPECT_STREQ(text, "frames=3 flags=2 current_frame=0 tiles=4 tile_index=1028 wall_orientation=4");
  EXPECT_EQ(Bytes(data, data + 16), app_record(image(), 3));
  EXPECT_EQ(plugin().GetPageData(6, data, 16, nullptr, 0), -1);
  EXPECT_EQ(plugin().GetPageData(-1, nullptr, 0, nullptr, 0), 96);

  // Application data of another size stays as it is through inserts and deletes, and is said
  // to be no record per page.
  const Bytes odd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  ASSERT_TRUE(open(animation_picture(odd)));
  EXPECT_EQ(plugin().GetPageData(0, data, 16, nullptr, 0), 0);
  EXPECT_EQ(plugin().GetPageData(-1, data, 16, nullptr, 0), 20);
  EXPECT_EQ(plugin().SetPageData(0, data, 16), 0);
  Rows rows(1, 1);
  PageInfo page = page_info(1, 1);
  ASSERT_EQ(plugin().CreatePage(6, rows.get(), &page), 1);
  ASSERT_TRUE(reopen());
  plugin().DeletePage(0);
  Bytes img = image();
  EXPECT_EQ(u32_at(img, 48), 20u);
  EXPECT_EQ(Bytes(img.end() - 20, img.end()), odd);

  // A picture without application data gets zeroed records for its pages when one is set.
  ASSERT_TRUE(open(animation_picture({})));
  const Bytes mine = animation_records(1, 1);
  ASSERT_EQ(plugin().SetPageData(4, mine.data(), 16), 1);
  img = image();
  expect_laid_out(img, 6, "set on a picture without records");
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(app_record(img, i), i == 4 ? mine : Bytes(16, 0)) << i;
  EXPECT_EQ(plugin().SetPageData(4, mine.data(), 15), 0);
  EXPECT_EQ(plugin().SetPageData(6, mine.data(), 16), 0);
}

TEST(JagimgIndexedPages, IndicesPaletteAndDisplacementAsGiven) {
  // Entries 5 and 9 are the same colour: only indices handed over as they are keep them apart.
  Bytes pal = ramp_palette();
  for (int k = 0; k < 3; ++k) pal[3 * 9 + k] = pal[3 * 5 + k];
  std::vector<PaletteEntry> entries(256);
  for (size_t i = 0; i < 256; ++i) entries[i] = {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2], 0};
  ASSERT_TRUE(open(sti8(Bytes(768, 0), {})));
  ASSERT_EQ(plugin().SetPalette(entries.data()), 1);
  const Bytes row0 = {5, 9, 0, 0, 200}, row1 = {0, 255, 1, 9, 0};
  const uint8_t* rows[] = {row0.data(), row1.data()};
  PageInfo page = page_info(5, 2, -7, 8);
  ASSERT_EQ(plugin().CreateIndexedPage(0, rows, &page), 1);
  Bytes img = image();
  EXPECT_EQ(Bytes(img.begin() + 64, img.begin() + 832), pal) << "no palette is built from the page";
  EXPECT_EQ(page_data(img, 0), (Bytes{2, 5, 9, 0x82, 1, 200, 0, 0x81, 3, 255, 1, 9, 0x81, 0}));

  ASSERT_TRUE(reopen());
  ASSERT_EQ(plugin().SetPageDisp(0, 32767, -32768), 1);
  Bytes moved = image();
  EXPECT_EQ(record(moved, 0).disp_x, 32767);
  EXPECT_EQ(record(moved, 0).disp_y, -32768);
  for (size_t i : {size_t(832 + 8), size_t(832 + 9), size_t(832 + 10), size_t(832 + 11)}) moved[i] = img[i];
  EXPECT_EQ(moved, img) << "nothing but the displacement changes";
  EXPECT_EQ(plugin().SetPageDisp(0, 32768, 0), 0);
  char why[200] = {};
  plugin().GetErrorText(why, sizeof why);
  EXPECT_STREQ(why, "displacement 32768,0 is outside -32768 to 32767");
  EXPECT_EQ(plugin().SetPageDisp(1, 0, 0), 0);

  // 16-bit pictures have no palette and no pages of indices.
  ASSERT_TRUE(open(sti16(1, 1, {7})));
  EXPECT_EQ(plugin().SetPalette(entries.data()), 0);
  EXPECT_EQ(plugin().CreateIndexedPage(0, rows, &page), 0);
  EXPECT_EQ(image(), sti16(1, 1, {7}));
}

}  // namespace
