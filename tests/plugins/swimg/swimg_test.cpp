#include <gtest/gtest.h>

#include <random>

#include "tests/plugins/support/picture_plugin.h"
#include "r16.h"
#include "testing/fixtures/r16.h"

namespace kestel::test {
namespace {

class Swimg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin.library.is_loaded()) << plugin.error; }
  PicturePlugin plugin{"swimg"};
};

using Bytes = std::vector<uint8_t>;

TEST_F(Swimg, RecognisesByThePixelLengthField) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t expected;
  } cases[] = {
      {"length matches", r16_file(1, 1, {0, 0, 0}, {0x1234}), 1},
      {"no pixels at all", r16_file(0, 0, {0, 0, 0}, {}), 1},
      {"size fields disagree with the data", r16_file(500, 500, {0, 0, 0}, {1, 2}), 1},
      {"length one too big", r16_file(1, 1, {0, 0, 0}, {0x1234}, 1), 0},
      {"length one too small", r16_file(1, 1, {0, 0, 0}, {0x1234}, -1), 0},
      {"shorter than the header", Bytes(28, 0), 0},
      {"empty", Bytes(), 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(plugin.IsPicture("a.r16", c.file.data(), int32_t(c.file.size())), c.expected)
        << c.what;
  }
  // A length field of (size_t)-29 must not match an empty or short image.
  Bytes wrap(29, 0xFF);
  EXPECT_EQ(plugin.IsPicture("", wrap.data(), 0), 0);
}

TEST_F(Swimg, OpenReportsKeyFromTheHeaderComponents) {
  // Bits above the fifth of each key word are ignored; the first component is reported as red.
  Bytes f = r16_file(2, 1, {0xFFE1, 0x0402, 0x8003}, {0, 0});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "k.r16", f, info));
  EXPECT_EQ(info.FormatEntry, 0);
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ(info.Bits, 24);
  EXPECT_EQ(info.HasKey, 1);
  EXPECT_EQ(info.KeyRed, 8);
  EXPECT_EQ(info.KeyGreen, 16);
  EXPECT_EQ(info.KeyBlue, 24);
}

TEST_F(Swimg, DecodesPixelsAndSkipsKeyPixels) {
  const uint16_t key = 1 + 32 * 2 + 1024 * 3;  // from header components 1, 2, 3
  Bytes f = r16_file(6, 2, {1, 2, 3},
                     {0x7FFF, key, uint16_t(key | 0x8000), 0x001F, 0x03E0, 0x7C00,  // row 0
                      0x8000, 0x2D4A, key, key, 0x0001, 0xFFFF});                 // row 1
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "p.r16", f, info));
  Page page = read_page(plugin, 0, 3);
  ASSERT_EQ(page.result, 0);
  EXPECT_EQ(page.info.Width, 6);
  EXPECT_EQ(page.info.Height, 2);
  const uint8_t A = 0xAA;  // left as the caller filled it
  EXPECT_EQ(page.rows[0], (Bytes{248, 248, 248, A, A, A, A, A, A, 248, 0, 0, 0, 248, 0, 0, 0, 248}));
  // 0x2D4A: components 10, 10, 11; bit 15 alone is black, not the key.
  EXPECT_EQ(page.rows[1], (Bytes{0, 0, 0, 80, 80, 88, A, A, A, A, A, A, 8, 0, 0, 248, 248, 248}));
}

TEST_F(Swimg, AnyPageNumberRestartsThePage) {
  Bytes f = r16_file(1, 2, {0, 0, 0}, {0x0001, 0x0002});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "p.r16", f, info));
  Page first = read_page(plugin, 0, 3);
  for (int32_t page : {1, 7, -1}) {
    Page again = read_page(plugin, page, 3);
    ASSERT_EQ(again.result, 0) << page;
    EXPECT_EQ(again.rows, first.rows) << page;
  }
  EXPECT_EQ(first.rows[1], (Bytes{16, 0, 0}));
}

TEST_F(Swimg, PixelDataCutAtTheEndOfTheImage) {
  // Declares 3x2 but holds two and a half pixels; the length field matches, so it is taken.
  Bytes f = r16_file(3, 2, {0, 0, 0}, {0x0001, 0x0001});
  f.push_back(0x7F);  // half a pixel word
  put_u32le(&f[25], uint32_t(f.size() - 29));
  Bytes image(f.begin(), f.end());  // exactly the file's bytes, for the sanitizers
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "cut.r16", image, info));
  Page page = read_page(plugin, 0, 3);
  ASSERT_EQ(page.result, 0);
  const uint8_t A = 0xAA;
  EXPECT_EQ(page.rows[0], (Bytes{8, 0, 0, 8, 0, 0, A, A, A}));
  EXPECT_EQ(page.rows[1], Bytes(9, A));
}

// The vector path must give what the one-pixel-at-a-time path gives, whatever mix of key and
// opaque pixels a step of 16 meets, and write nothing past n pixels.
TEST(R16Convert, VectorPathMatchesPortable) {
  const uint16_t key = 0x1234;
  std::mt19937 rng(42);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 100, 640}) {
    for (int mix = 0; mix < 4; ++mix) {
      Bytes src(2 * n);
      for (size_t i = 0; i < n; ++i) {
        bool is_key = mix == 1 ? i % 16 < 8 : mix == 2 ? rng() % 7 == 0 : mix == 3;
        uint16_t w = is_key ? uint16_t(key | (rng() & 0x8000)) : uint16_t(rng());
        if (!is_key && (w & 0x7FFF) == key) w ^= 1;
        put_u16le(&src[2 * i], w);
      }
      Bytes fast(3 * n + 8, 0xAA), portable(3 * n + 8, 0xAA);
      r16::convert_pixels(src.data(), n, fast.data(), key);
      r16::convert_pixels_portable(src.data(), n, portable.data(), key);
      ASSERT_EQ(fast, portable) << n << " pixels, mix " << mix;
      ASSERT_EQ(Bytes(fast.end() - 8, fast.end()), Bytes(8, 0xAA));
    }
  }
}

// The entry itself is checked by the conformance suite; its type name is left as it was.
TEST_F(Swimg, FormatInfoLeavesTheTypeNameAlone) {
  FormatInfo fi{};
  copy_text(fi.TypeName, sizeof fi.TypeName, "kept");
  ASSERT_EQ(plugin.GetFormatInfo(0, &fi), 1);
  EXPECT_EQ(text(fi.TypeName), "kept");
}

}  // namespace
}  // namespace kestel::test
