/*
 * Checks bounds-checked reading from a byte view, and the writers that store integers and text
 * into fixed fields. Small arrays with known bytes go in, and each result is compared with a value
 * worked out by hand.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using kestel::ByteView;

TEST(ByteView, HasRefusesEveryFieldReachingPastTheEnd) {
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteView v(b, sizeof b);
  EXPECT_TRUE(v.has(0, 8));
  EXPECT_TRUE(v.has(8, 0));
  EXPECT_FALSE(v.has(8, 1));
  EXPECT_FALSE(v.has(5, 4));
  // The end itself is a valid offset for a zero-length field, as in has(8, 0), but an offset
  // beyond it is refused even for no bytes.
  EXPECT_FALSE(v.has(9, 0));
  // Offsets and lengths that would wrap around when added.
  EXPECT_FALSE(v.has(4, std::numeric_limits<size_t>::max()));
  // A plain sum would wrap to 1 here and seem to fit in 8.
  EXPECT_FALSE(v.has(std::numeric_limits<size_t>::max(), 2));
}

TEST(ByteView, ReadsBothByteOrdersAndSigns) {
  const uint8_t b[] = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF};
  ByteView v(b, sizeof b);
  EXPECT_EQ(v.u16le(0), 0x1234);
  EXPECT_EQ(v.u16be(0), 0x3412);
  EXPECT_EQ(v.u32le(0), 0xFFFE1234u);
  EXPECT_EQ(v.u32be(2), 0xFEFFFFFFu);
  EXPECT_EQ(v.i16le(2), -2);
  EXPECT_EQ(v.i32le(2), -2);
  uint32_t out = 7;
  // Bytes 3 to 6 are needed but the view ends at 5, so the call fails and out keeps its 7.
  EXPECT_FALSE(v.get_u32le(3, out));
  EXPECT_EQ(out, 7u);
  EXPECT_TRUE(v.get_u32le(2, out));
  EXPECT_EQ(out, 0xFFFFFFFEu);
}

TEST(ByteView, SubIsCutToTheView) {
  const uint8_t b[4] = {1, 2, 3, 4};
  ByteView v(b, 4);
  EXPECT_EQ(v.sub(2, 100).size(), 2u);
  EXPECT_EQ(v.sub(2, 100).u8(0), 3);
  EXPECT_TRUE(v.sub(4, 1).empty());
  EXPECT_TRUE(v.sub(99, 1).empty());
  EXPECT_EQ(v.remaining(3), 1u);
  EXPECT_EQ(v.remaining(9), 0u);
}

TEST(Writers, PutAndCopyTextStayInsideTheirFields) {
  uint8_t b[6] = {};
  kestel::put_u32le(b, 0x11223344);
  kestel::put_u16be(b + 4, 0xAABB);
  EXPECT_EQ(ByteView(b, 6).u32le(0), 0x11223344u);
  EXPECT_EQ(ByteView(b, 6).u16be(4), 0xAABB);

  char field[5];
  memset(field, 'x', sizeof field);
  // The size 4 includes the terminating zero, so three characters fit and field[4] stays
  // untouched.
  kestel::copy_text(field, 4, "abcdef");
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(field[4], 'x');
  kestel::copy_text(field, 4, nullptr);
  EXPECT_STREQ(field, "");
}
