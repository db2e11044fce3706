#include <gtest/gtest.h>

#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_plugin.h"

extern "C" size_t c_layout[];

TEST(InterfaceLayout, CAndCppAgreeOnEveryRecord) {
  const size_t cpp[] = {
      sizeof(PictureInfo), sizeof(PageInfo), sizeof(FormatInfo), offsetof(FormatInfo, Mask),
      sizeof(PaletteEntry), sizeof(HostServices), offsetof(ArcItem, Name),
      offsetof(ArcItem, DataPosition),
  };
  const size_t want[] = {28, 28, 652, 384, 4, 5 * sizeof(void*), 44, 352};
  for (size_t i = 0; i < std::size(cpp); ++i) {
    EXPECT_EQ(c_layout[i], cpp[i]) << i;
    EXPECT_EQ(cpp[i], want[i]) << i;
  }
}
