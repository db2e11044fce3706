/*
 * Checks the way of a page from plug-in rows to finished bitmap, and the caption and panel texts
 * made from the document. In most tests Open encodes a KTP picture into a temporary file and opens
 * it through doc_, Render runs the renderer, and the log is compared with the exact sequence of
 * plug-in calls. The renderer and the document live through a whole test, so state such as the
 * palette carries over from one render to the next. Bitmap pixels are stored blue, green, red.
 */
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "host/picture/page_render.h"

using namespace kestel;
using namespace host_test;

namespace {

class RenderTest : public HostTest {
 protected:
  RenderTest() : dir_(PluginDir(tmp_, {"ktp"})), plugins_(dir_), log_(dir_) {}

  // Opens the picture from a file of the given name and clears the plug-in's log.
  void Open(const KtpPicture& pic, const std::string& name = "tiles.ktp") {
    WriteFile(tmp_.file(name), Encode(pic));
    // A failed ASSERT here leaves just this helper; the calling test runs on with a document that
    // is not open.
    ASSERT_EQ(doc_.open(tmp_.file(name)).code, kPicOk);
    doc_.DisplayName = name;
    log_.Take();
  }
  PageBitmap Render(RenderOptions options = {}) {
    return renderer_.Render(doc_, plugins_, options);
  }
  // The count n is in bytes, not pixels: a 24-bit row needs 3 per pixel. Padding stays out of the
  // comparison as long as n stops at the last pixel.
  static std::vector<uint8_t> Row(const PageBitmap& b, int32_t y, size_t n) {
    return {b.row(y), b.row(y) + n};
  }

  // The order of these members matters: the directory must be filled before plugins_ searches it,
  // and doc_ holds a pointer to plugins_. Destruction runs in reverse, so the document goes before
  // the registry it uses.
  TempDir tmp_;
  std::string dir_;
  PicPlugins plugins_;
  KtpLog log_;
  PictureFile doc_{&plugins_};
  PageRenderer renderer_;
};

// The base picture of many tests. The key 10, 20, 30 equals palette entry 1, and 3 of the 5 pixels
// in a row are drawn with index 2, so the last two show the fill.
KtpPicture EightBit() {
  KtpPicture pic;
  pic.bits = 8;
  pic.hasKey = true;
  pic.keyRed = 10, pic.keyGreen = 20, pic.keyBlue = 30;
  pic.palette = {{0, 0, 0, 0}, {10, 20, 30, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}};
  pic.pages.push_back(SolidPage(5, 2, 3, 1, 2));
  return pic;
}

TEST_F(RenderTest, EightBitPageIsFilledWithTheKeyAndRowsGoStraightIntoTheBitmap) {
  Open(EightBit());
  PageBitmap b = Render();
  EXPECT_EQ(log_.Take(), "OpenPage 0;GetPalette;GetLine 5;GetLine 5;ClosePicture;");
  ASSERT_EQ(b.width, 5);
  ASSERT_EQ(b.height, 2);
  EXPECT_EQ(b.bits, 8);
  // Five bytes of pixels are padded to 8, and two such rows make the 16 bytes below.
  EXPECT_EQ(b.stride, 8);
  ASSERT_EQ(b.pixels.size(), 16u);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Row(b, y, 5), (std::vector<uint8_t>{2, 2, 2, 1, 1}));
    EXPECT_EQ(log_.Row(y), b.row(y)) << "row " << y << " was not written in place";
  }
  EXPECT_TRUE(b.hasKey);
  EXPECT_EQ(b.backgroundIndex, 1);
  // The background holds red in its low byte: 0x1E is blue 30, 0x14 green 20 and 0x0A red 10.
  EXPECT_EQ(b.background, 0x1E140Au);
  EXPECT_EQ(b.palette[2].Red, 255);
  EXPECT_EQ(b.palette[3].Green, 255);
  EXPECT_EQ(doc_.pageInfo.Width, 5);
  EXPECT_EQ(doc_.pageInfo.DispX, 0);

  // The replacement colour is not for 8-bit pages.
  RenderOptions replace{true, 0x00FF00};
  b = Render(replace);
  EXPECT_EQ(Row(b, 1, 5), (std::vector<uint8_t>{2, 2, 2, 1, 1}));
  EXPECT_EQ(b.background, 0x1E140Au);
}

TEST_F(RenderTest, KeyFillFallsOnTheNearestPaletteEntry) {
  KtpPicture pic = EightBit();
  pic.keyRed = 250, pic.keyGreen = 5, pic.keyBlue = 0;  // no exact entry: red (2) is nearest
  pic.pages[0] = SolidPage(2, 1, 1, 1, 0);
  Open(pic);
  PageBitmap b = Render();
  EXPECT_EQ(Row(b, 0, 2), (std::vector<uint8_t>{0, 2}));
  EXPECT_EQ(b.backgroundIndex, 2);
  // The colour reported is that of the chosen entry, red 255, and not the key 250, 5, 0, so it
  // agrees with what the filled pixels show.
  EXPECT_EQ(b.background, 0x0000FFu);
}

TEST_F(RenderTest, TwentyFourBitPageTakesTheReplacementColourWhenAsked) {
  KtpPicture pic;
  pic.bits = 24;
  pic.hasKey = true;
  pic.keyRed = 1, pic.keyGreen = 2, pic.keyBlue = 3;
  pic.pages.push_back({3, 1, 1, {9, 8, 7}});
  Open(pic);
  PageBitmap b = Render();
  EXPECT_EQ(log_.Take(), "OpenPage 0;GetLine 3;ClosePicture;");  // no palette for 24 bits
  EXPECT_EQ(b.bits, 24);
  EXPECT_EQ(b.stride, 12);
  // The plug-in draws one pixel and the other two keep the fill: the key 1, 2, 3 lies in memory as
  // 3, 2, 1.
  EXPECT_EQ(Row(b, 0, 9), (std::vector<uint8_t>{9, 8, 7, 3, 2, 1, 3, 2, 1}));
  EXPECT_EQ(b.background, 0x030201u);
  EXPECT_EQ(b.backgroundIndex, -1);
  EXPECT_EQ(log_.Row(0), b.row(0));

  // The top byte of the replacement colour is blue, so 0xAABBCC appears in memory as AA, BB, CC.
  b = Render({true, 0xAABBCC});
  EXPECT_EQ(Row(b, 0, 9), (std::vector<uint8_t>{9, 8, 7, 0xAA, 0xBB, 0xCC, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(b.background, 0xAABBCCu);
}

TEST_F(RenderTest, SixteenBitPageEndsAsTwentyFourBit) {
  KtpPicture pic;
  pic.bits = 16;
  // Red, green, blue, white, and a third pixel left to the (absent) fill.
  pic.pages.push_back({5, 1, 4, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}});
  Open(pic);
  PageBitmap b = Render();
  EXPECT_EQ(log_.Take(), "OpenPage 0;GetLine 5;ClosePicture;");
  EXPECT_EQ(b.bits, 24);
  EXPECT_EQ(b.stride, 16);
  EXPECT_EQ(b.pixels.size(), 16u);
  // The words 0xF800, 0x07E0, 0x001F and 0xFFFF, stored low byte first, become red, green, blue
  // and white. The fifth pixel was not drawn and there is no key, so it comes out as zeros.
  EXPECT_EQ(Row(b, 0, 15),
            (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0}));
  EXPECT_FALSE(b.hasKey);

  // A page one pixel wide, whose rows end at the bitmap's last byte but for the padding.
  pic.pages.push_back({1, 3, 1, {0x00, 0xF8, 0x1F, 0x00, 0xE0, 0x07}});
  Open(pic);
  doc_.CurrentPage = 1;
  b = Render();
  ASSERT_EQ(b.height, 3);
  // Both a 2-byte source row and a 3-byte widened row pad to 4 bytes. The comparison below takes
  // in the whole block, so each padding byte must be zero too.
  EXPECT_EQ(b.stride, 4);
  EXPECT_EQ(b.pixels, (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0}));
}

TEST_F(RenderTest, EverySixteenBitValueWidensByRepeatingItsHighBits) {
  KtpPicture pic;
  pic.bits = 16;
  KtpPage page{256, 256, 256, {}};
  // The page holds each 16-bit value once, low byte first: value w lies in row w / 256, column w %
  // 256.
  for (uint32_t w = 0; w < 65536; ++w)
    page.pixels.insert(page.pixels.end(), {uint8_t(w), uint8_t(w >> 8)});
  pic.pages.push_back(page);
  Open(pic);
  PageBitmap b = Render();
  ASSERT_EQ(b.height, 256);
  int mismatches = 0;
  // Stops after five mismatches, so that a broken conversion does not flood the output.
  for (uint32_t w = 0; w < 65536 && mismatches < 5; ++w) {
    const uint32_t r = w >> 11, g = (w >> 5) & 63, bl = w & 31;
    const uint8_t* px = b.row(int32_t(w / 256)) + 3 * (w % 256);
    // The high bits refill the low ones, so full intensity stays full: 31 gives 248 | 7 = 255 and,
    // for green, 63 gives 252 | 3 = 255. A small value gains nothing: 3 gives 24 | 0 = 24.
    const std::vector<uint8_t> want = {uint8_t(bl << 3 | bl >> 2), uint8_t(g << 2 | g >> 4),
                                       uint8_t(r << 3 | r >> 2)};
    if (std::vector<uint8_t>(px, px + 3) != want) {
      ADD_FAILURE() << "word 0x" << std::hex << w;
      ++mismatches;
    }
  }
}

TEST_F(RenderTest, SixteenBitKeyFillIsWhatTheConvertedPixelsHold) {
  KtpPicture pic;
  pic.bits = 16;
  pic.hasKey = true;
  pic.keyRed = 10, pic.keyGreen = 20, pic.keyBlue = 30;  // 5-6-5: 1, 5, 3
  pic.pages.push_back({2, 2, 1, {0x1F, 0x00, 0x1F, 0x00}});
  Open(pic);
  PageBitmap b = Render();
  // The fill goes through the same rounding as drawn pixels: 1, 5, 3 widen to red 8, green 20,
  // blue 24, and not back to 10, 20, 30.
  for (int32_t y = 0; y < 2; ++y)
    EXPECT_EQ(Row(b, y, 6), (std::vector<uint8_t>{255, 0, 0, 24, 20, 8}));
  EXPECT_EQ(b.background, 0x181408u);

  // Unlike an 8-bit page, a 16-bit page takes the replacement colour. White survives 5-6-5
  // unchanged, so the expected bytes are plain 255.
  b = Render({true, 0xFFFFFF});
  EXPECT_EQ(Row(b, 1, 6), (std::vector<uint8_t>{255, 0, 0, 255, 255, 255}));
  EXPECT_EQ(b.background, 0xFFFFFFu);
}

TEST_F(RenderTest, RefusedPageGivesAnEmptyBitmapAndTheCaptionSaysSo) {
  Open(EightBit());
  doc_.CurrentPage = 5;  // past the last page
  // A stale width is planted because ktp returns from a refused OpenPage without touching the
  // record; the zero seen later must come from the renderer.
  doc_.pageInfo.Width = 77;
  PageBitmap b = Render();
  // The palette is still asked for and the picture still closed after the refusal; just the rows
  // are left out.
  EXPECT_EQ(log_.Take(), "OpenPage 5;GetPalette;ClosePicture;");
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.height, 0);
  EXPECT_EQ(doc_.pageInfo.Width, 0);  // zeroed before OpenPage
  EXPECT_EQ(CaptionText(doc_), "Kestel - tiles.ktp (0x0x8bit)");
}

TEST_F(RenderTest, PagesTooLargeOrOfUnknownLayoutAreNotAskedForRows) {
  KtpPicture huge;
  huge.bits = 24;
  // With no drawn pixels the file stays tiny while the header claims 60000 rows of 180000 bytes.
  // The claimed size remains in pageInfo even though no bitmap is made.
  huge.pages.push_back({60000, 60000, 0, {}});  // 10 GB of bitmap
  Open(huge);
  PageBitmap b = Render();
  EXPECT_EQ(log_.Take(), "OpenPage 0;ClosePicture;");
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(doc_.pageInfo.Width, 60000);

  KtpPicture odd;
  // ktp accepts a depth of 32, but the renderer has no bitmap layout for it and reports 0 bits.
  odd.bits = 32;
  odd.pages.push_back({2, 2, 2, std::vector<uint8_t>(16, 1)});
  Open(odd);
  b = Render();
  EXPECT_EQ(log_.Take(), "OpenPage 0;ClosePicture;");
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.bits, 0);
}

// The sides a plug-in claims decide the page's size: any whose bitmap, widening and
// transparency copy together would not fit (or overflow on the way there) give an empty bitmap
// and no row is asked for.
TEST_F(HostTest, ClaimedPageSidesAreCheckedBeforeTheBitmapIsMade) {
  struct Case {
    int32_t bits, width, height;
    int32_t lines;  // GetLine calls expected; 0 for a refused page
    bool transparencyCopy = false;
  };
  // Some sides are picked for their arithmetic: 46341 is the smallest whose square, 2147488281,
  // exceeds INT32_MAX, and an 8-bit page 1 pixel wide takes 4 bytes a row after padding, about 8.6
  // GB at INT32_MAX rows. The small cases show that ordinary pages still pass, with and without
  // the transparency copy.
  const Case cases[] = {
      {24, 3, 2, 2},
      {16, 2, 3, 3},
      {24, 3, 2, 2, true},
      {16, 2, 3, 3, true},
      // 0.8 GB of 24-bit bitmap, 1.9 GB with its 32-bit copy
      {24, 16384, 16384, 0, true},
      // 0.8 GB as 16-bit rows, 1.2 GB once widened
      {16, 20000, 20000, 0},
      {24, INT32_MAX, INT32_MAX, 0},
      {24, INT32_MAX, 1, 0},
      {8, 1, INT32_MAX, 0},
      {16, 46341, 46341, 0},
      {24, -5, 3, 0},
      {24, 3, -5, 0},
  };
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"dims"});
  PicPlugins plugins(dir);
  Library lib = Library::load(dir + "dims.so");
  auto lines = lib.function<int32_t (*)()>("TestLines");
  ASSERT_NE(lines, nullptr);
  PageRenderer renderer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    std::vector<uint8_t> bytes = {'D', 'I', 'M', 'S'};
    bytes.resize(16);
    // The record is 16 bytes: the signature, then bits, width and height as 32-bit little-endian
    // numbers. The casts keep negative sides intact, -5 being stored as 0xFFFFFFFB.
    put_u32le(&bytes[4], uint32_t(c.bits));
    put_u32le(&bytes[8], uint32_t(c.width));
    put_u32le(&bytes[12], uint32_t(c.height));
    WriteFile(tmp.file("page.dims"), bytes);
    PictureFile doc(&plugins);
    ASSERT_EQ(doc.open(tmp.file("page.dims")).code, kPicOk);
    RenderOptions options;
    options.transparencyCopy = c.transparencyCopy;
    PageBitmap b = renderer.Render(doc, plugins, options);
    // The expected count belongs to one case; it is not a running total over the loop.
    EXPECT_EQ(lines(), c.lines);
    if (c.lines == 0) {
      EXPECT_TRUE(b.empty());
      EXPECT_EQ(b.width, 0);
      EXPECT_EQ(b.height, 0);
    } else {
      EXPECT_EQ(b.width, c.width);
      EXPECT_EQ(b.height, c.height);
      EXPECT_EQ(b.bits, 24);
      EXPECT_EQ(b.pixels.size(), size_t(b.stride) * size_t(c.height));
    }
  }
}

// A block reused from an earlier page must not show through: whatever it held, the page comes
// out byte for byte as a fresh render gives it, padding and unwritten pixels included.
TEST_F(RenderTest, ReusedBlockGivesWhatAFreshRenderGives) {
  struct Case {
    const char* name;
    uint8_t bits;
    bool hasKey;
    KtpPage page;
  };
  const Case cases[] = {
      {"keyed 24-bit, padded rows", 24, true, SolidPage(5, 3, 2, 3, 0x40)},
      {"unkeyed 24-bit, unwritten pixels", 24, false, SolidPage(5, 3, 2, 3, 0x40)},
      {"keyed 8-bit", 8, true, SolidPage(5, 2, 3, 1, 2)},
      {"unkeyed 8-bit, unwritten pixels", 8, false, SolidPage(6, 2, 1, 1, 3)},
      {"keyed 16-bit", 16, true, SolidPage(3, 2, 1, 2, 0x1F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KtpPicture pic = EightBit();
    pic.bits = c.bits;
    pic.hasKey = c.hasKey;
    pic.pages = {c.page};
    Open(pic);
    const PageBitmap fresh = Render();
    ASSERT_FALSE(fresh.empty());

    // Same size and a larger size than needed, both full of a colour no page holds.
    for (size_t size : {fresh.pixels.size(), fresh.pixels.size() + 7}) {
      // The bitmap is dirtied in its fields as well as its bytes, with a wrong width and the
      // opposite hasKey, so a field the renderer forgets to set shows up below. The larger block
      // must also shrink to the exact size, since the vectors are compared whole.
      PageBitmap reused;
      reused.pixels.assign(size, 0xEE);
      reused.width = 99;
      reused.hasKey = !c.hasKey;
      const uint8_t* block = reused.pixels.data();
      renderer_.Render(doc_, plugins_, {}, reused);
      EXPECT_EQ(reused.pixels, fresh.pixels);
      EXPECT_EQ(reused.width, fresh.width);
      EXPECT_EQ(reused.stride, fresh.stride);
      EXPECT_EQ(reused.hasKey, fresh.hasKey);
      EXPECT_EQ(reused.background, fresh.background);
      EXPECT_EQ(reused.backgroundIndex, fresh.backgroundIndex);
      // The block's address is checked for 8 and 24 bits; for 16-bit pages, which are widened,
      // just the contents are compared.
      if (c.bits != 16) {
        EXPECT_EQ(reused.pixels.data(), block) << "the block was not reused";
      }
    }
  }

  // A page the plug-in refuses leaves nothing of the earlier page behind.
  PageBitmap reused = Render();
  doc_.CurrentPage = 5;
  renderer_.Render(doc_, plugins_, {}, reused);
  EXPECT_TRUE(reused.empty());
  EXPECT_EQ(reused.width, 0);
  // The picture opened last has a key, yet a refused page reports none.
  EXPECT_FALSE(reused.hasKey);
}

TEST_F(RenderTest, PaletteEntriesNotFilledKeepThePreviousPages) {
  Open(EightBit(), "a.ktp");
  // The result is dropped; the call is there to load four palette entries into the renderer. The
  // second picture supplies two, and ktp writes just as many entries as its file holds, so entries
  // 2 and 3 survive.
  Render();
  KtpPicture second = EightBit();
  second.palette = {{1, 1, 1, 0}, {2, 2, 2, 0}};
  Open(second, "b.ktp");
  PageBitmap b = Render();
  EXPECT_EQ(b.palette[0].Red, 1);
  EXPECT_EQ(b.palette[1].Red, 2);
  EXPECT_EQ(b.palette[2].Red, 255);  // from the first picture
  EXPECT_EQ(b.palette[3].Green, 255);
  EXPECT_EQ(renderer_.palette()[2].Red, 255);
}

TEST_F(RenderTest, ClosedDocumentRendersNothing) {
  log_.Take();
  PageBitmap b = Render();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(log_.Take(), "");
  EXPECT_EQ(CaptionText(doc_), "Kestelia");
  EXPECT_EQ(PagePanelText(doc_), "");
}

TEST_F(RenderTest, StepsThroughPagesOfOnePicture) {
  KtpPicture pic = EightBit();
  pic.pages.push_back(SolidPage(3, 1, 3, 1, 3));
  Open(pic);
  // The panel shows the page count, then the current page counted from 0.
  EXPECT_EQ(PagePanelText(doc_), "2/0");
  Render();
  ASSERT_TRUE(doc_.NextPage());
  PageBitmap b = Render();
  // No OpenPicture stands between the two renders: the second page is read after a ClosePicture,
  // from the image the plug-in was given at the start.
  EXPECT_EQ(log_.Take(),
            "OpenPage 0;GetPalette;GetLine 5;GetLine 5;ClosePicture;"
            "OpenPage 1;GetPalette;GetLine 3;ClosePicture;");
  EXPECT_EQ(Row(b, 0, 3), (std::vector<uint8_t>{3, 3, 3}));
  EXPECT_EQ(doc_.pageInfo.DispX, 1);
  EXPECT_EQ(PagePanelText(doc_), "2/1");
  EXPECT_EQ(CaptionText(doc_), "Kestel - tiles.ktp (3x1x8bit)");
}

TEST(CaptionTest, TextsFollowTheDocument) {
  struct Case {
    bool open;
    int32_t pages, current, width, height, bits;
    const char* caption;
    const char* panel;
  };
  // An open document without pages gets a caption without a size, and the panel stays empty unless
  // there is more than one page.
  const Case cases[] = {
      {false, 5, 0, 32, 24, 8, "Kestelia", ""},
      {true, 1, 0, 32, 24, 8, "Kestel - tiles.sti (32x24x8bit)", ""},
      {true, 0, 0, 32, 24, 8, "Kestel - tiles.sti", ""},
      {true, 5, 0, 640, 480, 24, "Kestel - tiles.sti (640x480x24bit)", "5/0"},
      {true, 5, 4, 1, 2, 16, "Kestel - tiles.sti (1x2x16bit)", "5/4"},
  };
  for (const Case& c : cases) {
    TKestelPic doc;
    doc.IsOpen = c.open;
    doc.DisplayName = "tiles.sti";
    doc.pictureInfo.PageCount = c.pages;
    doc.pictureInfo.Bits = c.bits;
    doc.CurrentPage = c.current;
    doc.pageInfo.Width = c.width;
    doc.pageInfo.Height = c.height;
    EXPECT_EQ(CaptionText(doc), c.caption);
    EXPECT_EQ(PagePanelText(doc), c.panel);
  }
  EXPECT_EQ(ClipboardCaptionText(640, 480, 24), "Kestel - Clipboard (640x480x24bit)");
}

// The expected values round the row's bytes up to a multiple of 4: 3 pixels of 16 bits take 6
// bytes and give 8, and 65535 pixels of 24 bits take 196605 and give 196608.
TEST(BitmapStrideTest, RowsArePaddedToFourBytes) {
  EXPECT_EQ(BitmapStride(1, 8), 4);
  EXPECT_EQ(BitmapStride(4, 8), 4);
  EXPECT_EQ(BitmapStride(5, 8), 8);
  EXPECT_EQ(BitmapStride(3, 24), 12);
  EXPECT_EQ(BitmapStride(3, 16), 8);
  EXPECT_EQ(BitmapStride(0, 24), 0);
  EXPECT_EQ(BitmapStride(65535, 24), 196608);
}

}  // namespace
