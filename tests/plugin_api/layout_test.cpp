/*
 * Compares record sizes and field offsets computed by the C++ compiler with the arrays a C source
 * file fills, index by index.
 */
#include <gtest/gtest.h>

#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "plugin_api/kestel_plugin.h"

// Declared without a length, so the loops take their bounds from the C++ arrays; entries must
// match in number and order.
extern "C" size_t c_layout[];
extern "C" size_t c_write_layout[];

TEST(InterfaceLayout, CAndCppAgreeOnEveryRecord) {
  const size_t cpp[] = {
      sizeof(PictureInfo), sizeof(PageInfo), sizeof(FormatInfo), offsetof(FormatInfo, Mask),
      sizeof(PaletteEntry), sizeof(HostServices), offsetof(ArcItem, Name),
      offsetof(ArcItem, DataPosition),
  };
  // Only HostServices varies with pointer width: 40 bytes with 8-byte pointers, 20 with 4-byte
  // ones.
  const size_t want[] = {28, 28, 652, 384, 4, 5 * sizeof(void*), 44, 352};
  for (size_t i = 0; i < std::size(cpp); ++i) {
    EXPECT_EQ(c_layout[i], cpp[i]) << i;
    EXPECT_EQ(cpp[i], want[i]) << i;
  }
}

// The writing set's member record: pointers and 32-bit fields, the same in C.
TEST(InterfaceLayout, NewMemberRecordIsTheSameInC) {
  const size_t cpp[] = {sizeof(ArcNewMember), offsetof(ArcNewMember, Data), offsetof(ArcNewMember, Path)};
  for (size_t i = 0; i < std::size(cpp); ++i) EXPECT_EQ(c_write_layout[i], cpp[i]) << i;
}
