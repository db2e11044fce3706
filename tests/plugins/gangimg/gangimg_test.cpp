/*
 * Drives the gangimg plug-in through the functions a host calls, on sprite files built in memory.
 * Recognition, palette and format info are asked for without opening a picture. For pages the
 * order matters: open hands the file over and fills the picture info, and read_page then asks the
 * same plug-in object for single pages of it. Several malformed files are good ones with one
 * 32-bit field overwritten.
 */
#include <gtest/gtest.h>

#include "tests/plugins/support/picture_plugin.h"
#include "testing/fixtures/sprite.h"

namespace kestel::test {
namespace {

class Gangimg : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls into a plug-in
  // that did not load.
  void SetUp() override { ASSERT_TRUE(plugin.library.is_loaded()) << plugin.error; }
  PicturePlugin plugin{"gangimg"};
};

using Bytes = std::vector<uint8_t>;

// Takes the file by value, so the caller's copy stays as it was and calls can be nested. The four
// bytes from `at` must lie inside it.
Bytes with_u32(Bytes f, size_t at, uint32_t v) {
  put_u32le(&f[at], v);
  return f;
}

TEST_F(Gangimg, RecognisesByTheFirstFrameOffset) {
  // With two frames the table ends at 4 + 16 * 2 = 36, which is also the first frame's offset,
  // kept at 4 + 12 = 16.
  Bytes two = sprite_sequence({{2, 2}, {1, 3}});
  Bytes empty(20, 0);  // N = 0: the offset field of the absent first record must say 4
  struct Case {
    const char* what;
    Bytes file;
    int32_t expected;
  } cases[] = {
      {"two frames", two, 1},
      {"first offset one past the table", with_u32(two, 16, 37), 0},
      {"no frames, value at 16 is 4", with_u32(empty, 16, 4), 1},
      {"no frames, value at 16 is 20", with_u32(empty, 16, 20), 0},
      {"too short for the first offset field", Bytes(19, 0), 0},
      {"table runs past the end", with_u32(with_u32(empty, 0, 2), 16, 36), 0},
      // 4 + 16 * 0x10000000 wraps to 4 in 32 bits.
      {"frame count that wraps the table size", with_u32(with_u32(empty, 0, 0x10000000), 16, 4), 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(plugin.IsPicture("x.spr", c.file.data(), int32_t(c.file.size())), c.expected)
        << c.what;
  }
}

TEST_F(Gangimg, NoFramesOpensWithNoPages) {
  Bytes f = with_u32(Bytes(20, 0), 16, 4);
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "none.spr", f, info));
  EXPECT_EQ(info.PageCount, 0);
  EXPECT_EQ(info.Bits, 8);
  EXPECT_EQ(info.HasKey, 0);
  EXPECT_EQ(read_page(plugin, 0, 1).result, -1);
}

TEST_F(Gangimg, EachPageReadsFromItsOwnOffset) {
  // Frame 1 starts inside frame 0 (they share bytes) and frame 2 skips ahead.
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Three records end at 4 + 16 * 3 = 52. Offset 54 is therefore pixel index 2 (value 3), and 59
  // is index 7 (value 8).
  Bytes f = sprite_file({{2, 2, 52}, {3, 1, 54}, {2, 1, 59}}, pixels);
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "s.spr", f, info));
  EXPECT_EQ(info.FormatEntry, 0);
  EXPECT_EQ(info.PageCount, 3);
  Page p0 = read_page(plugin, 0, 1);
  ASSERT_EQ(p0.result, 0);
  EXPECT_EQ(p0.info.Width, 2);
  EXPECT_EQ(p0.info.Height, 2);
  EXPECT_EQ(p0.rows, (std::vector<Bytes>{{1, 2}, {3, 4}}));
  EXPECT_EQ(read_page(plugin, 1, 1).rows, (std::vector<Bytes>{{3, 4, 5}}));
  EXPECT_EQ(read_page(plugin, 2, 1).rows, (std::vector<Bytes>{{8, 9}}));
  // Page 3 equals the count. 1 << 30 times the 16-byte record is 2^34, which wraps to 0 in 32 bits
  // and would pass for page 0.
  for (int32_t page : {3, -1, 1 << 30}) EXPECT_EQ(read_page(plugin, page, 1).result, -1) << page;
}

TEST_F(Gangimg, FramesPastTheEndAreCut) {
  // Frame 0 needs 3x3 pixels but 4 are left; frame 1 points past the end of the file.
  Bytes f = sprite_file({{3, 3, 36}, {2, 2, 0xFFFFFFF0}}, {10, 11, 12, 13});
  PictureInfo info;
  ASSERT_TRUE(open(plugin, "cut.spr", f, info));
  // Expected wherever the file has no pixel left to give.
  const uint8_t A = 0xAA;
  EXPECT_EQ(read_page(plugin, 0, 1).rows, (std::vector<Bytes>{{10, 11, 12}, {13, A, A}, {A, A, A}}));
  Page p1 = read_page(plugin, 1, 1);
  ASSERT_EQ(p1.result, 0);
  EXPECT_EQ(p1.rows, (std::vector<Bytes>{{A, A}, {A, A}}));
}

TEST_F(Gangimg, PaletteIsAGreyRamp) {
  PaletteEntry pal[256];
  // Red, green and blue differ here, so an entry left unwritten cannot pass for a grey one.
  for (auto& e : pal) e = {1, 2, 3, 0x5A};
  ASSERT_EQ(plugin.GetPalette(pal), 1);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(pal[i].Red, i);
    ASSERT_EQ(pal[i].Green, i);
    ASSERT_EQ(pal[i].Blue, i);
    ASSERT_EQ(pal[i].Flags, 0x5A) << "flags byte written at " << i;
  }
}

// The entry itself is checked by the conformance suite; its type name is left as it was.
TEST_F(Gangimg, FormatInfoLeavesTheTypeNameAlone) {
  FormatInfo fi{};
  copy_text(fi.TypeName, sizeof fi.TypeName, "kept");
  ASSERT_EQ(plugin.GetFormatInfo(0, &fi), 1);
  EXPECT_EQ(text(fi.TypeName), "kept");
}

}  // namespace
}  // namespace kestel::test
