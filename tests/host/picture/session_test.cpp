// The picture session as the tools hold pictures: a keyed page comes with its skipped-pixel
// marks from one read of its rows, and its image is transparent exactly where the plug-in
// wrote nothing.
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "host/picture/picture_session.h"

using namespace kestel;
using namespace host_test;

namespace {

class SessionTest : public HostTest {
 protected:
  SessionTest() : dir_(PluginDir(tmp_, {"ktp"})), plugins_(dir_), log_(dir_) {}

  TempDir tmp_;
  std::string dir_;
  PicPlugins plugins_;
  KtpLog log_;
};

// Rows of 4 pixels of which the plug-in draws the first 3: blue, the very colour of the key
// fill, and red; the fourth is skipped.
TEST_F(SessionTest, AKeyedPageIsReadOnceAndOnlyItsSkippedPixelsAreClear) {
  struct Case {
    const char* name;
    uint8_t bits;
    std::vector<uint8_t> drawn;  // one row: pixels 0, 1, 2 as the plug-in writes them
    std::vector<uint8_t> rgb;    // the image's pixels 0, 1 as red, green, blue
  } cases[] = {
      // Key 10,20,30 as 5-6-5 is 0x08A3: red 1, green 5, blue 3.
      {"16-bit", 16, {0x1F, 0x00, 0xA3, 0x08, 0x00, 0xF8}, {0, 0, 255, 8, 20, 24}},
      {"24-bit", 24, {255, 0, 0, 30, 20, 10, 0, 0, 255}, {0, 0, 255, 10, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KtpPicture pic;
    pic.bits = c.bits;
    pic.hasKey = true;
    pic.keyRed = 10, pic.keyGreen = 20, pic.keyBlue = 30;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 2; ++y) pixels.insert(pixels.end(), c.drawn.begin(), c.drawn.end());
    pic.pages.push_back({4, 2, 3, pixels});
    const std::vector<uint8_t> bytes = Encode(pic);

    PictureSession session(&plugins_);
    ASSERT_TRUE(session.openBytes("tiles.ktp", bytes.data(), int32_t(bytes.size())).ok());
    ASSERT_EQ(session.pageCount(), 1);
    log_.Take();
    PageBitmap bitmap;
    std::vector<uint8_t> skipped;
    std::string error;
    ASSERT_EQ(session.render(0, bitmap, error, &skipped), PageResult::Ok) << error;
    EXPECT_EQ(log_.Take(), "OpenPage 0;OpenPage 0;GetLine 4;GetLine 4;ClosePicture;");
    EXPECT_EQ(skipped, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));

    // The bitmap is what a render without marks gives: the skipped pixel holds the key fill.
    PictureFile plain(&plugins_);
    ASSERT_TRUE(plain.openBytes("tiles.ktp", bytes.data(), int32_t(bytes.size())).ok());
    const PageBitmap expected = PageRenderer().Render(plain, plugins_, {});
    EXPECT_EQ(bitmap.pixels, expected.pixels);
    EXPECT_EQ(bitmap.background, expected.background);

    const Image image = page_image(bitmap, false, &skipped);
    ASSERT_EQ(image.layout, ImageLayout::Rgba);
    for (int32_t y = 0; y < 2; ++y) {
      const uint8_t* row = image.row(y);
      EXPECT_EQ(std::vector<uint8_t>(row, row + 3), std::vector<uint8_t>(c.rgb.begin(), c.rgb.begin() + 3));
      EXPECT_EQ(std::vector<uint8_t>(row + 4, row + 7), std::vector<uint8_t>(c.rgb.begin() + 3, c.rgb.end()));
      EXPECT_EQ(row[3], 255);
      EXPECT_EQ(row[7], 255) << "a drawn pixel of the key fill's colour stays visible";
      EXPECT_EQ(row[15], 0) << "the skipped pixel is clear";
    }
  }
}

TEST_F(SessionTest, PagesAreCountedRenderedAndRefusedByNumber) {
  KtpPicture pic;
  pic.bits = 8;
  pic.palette = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  pic.pages.push_back(SolidPage(3, 2, 3, 1, 1));
  pic.pages.push_back(SolidPage(5, 1, 5, 1, 1));
  WriteFile(tmp_.file("two.ktp"), Encode(pic));
  PictureSession session(&plugins_);
  ASSERT_TRUE(session.open(tmp_.file("two.ktp")).ok());
  EXPECT_EQ(session.pluginName(), "ktp.so");
  const std::vector<PageInfo> pages = session.pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].Width, 5);
  Image image;
  std::string error;
  PageInfo record{};
  ASSERT_EQ(session.renderImage(1, false, image, error, &record), PageResult::Ok) << error;
  EXPECT_EQ(record.Width, 5);
  EXPECT_EQ(image.layout, ImageLayout::Indexed);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(session.renderImage(2, false, image, error), PageResult::Missing);
  EXPECT_EQ(error, "page 2 cannot be opened");
  session.close();
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(session.pageCount(), 0);
}

}  // namespace
