// Real picture files of others, opened and rendered page by page through the project's own
// plug-ins, as the viewer does it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host_fixture.h"
#include "platform/dir.h"
#include "host/picture/page_render.h"

using namespace kestel;
using namespace host_test;

namespace {

class CorpusTest : public HostTest {};

// A missing corpus or an empty plug-in folder skips the test, but a corpus that yields no
// pictures, or no drawn pixels at all, fails it at the end.
TEST_F(CorpusTest, EveryPictureOpensAndEveryPageRendersWithinItsBitmap) {
  const char* corpus = std::getenv("KESTEL_CORPUS");
  // An empty variable counts as unset.
  if (!corpus || !*corpus) corpus = HOST_CORPUS_FALLBACK;  // the folder the build was given
  const char* bin = std::getenv("KESTEL_BIN");
  if (!bin || !*bin) bin = HOST_BIN_FALLBACK;
  if (!corpus || !is_directory(corpus)) GTEST_SKIP() << "no corpus";
  const std::string formats = std::string(bin) + "/Formats/";
  PicPlugins plugins(formats);
  if (plugins.count() == 0) GTEST_SKIP() << "no plug-ins built in " << formats;

  int pictures = 0, pagesWithPixels = 0;
  for (const char* folder : {"sti", "frm"}) {
    const std::string dir = std::string(corpus) + "/" + folder + "/";
    // The empty suffix matches every name, so the file's ending plays no part in the choice.
    for (const std::string& name : find_files_with_suffix(dir, "")) {
      if (name == "README.md") continue;
      SCOPED_TRACE(dir + name);
      PictureFile doc(&plugins);
      ASSERT_EQ(doc.open(dir + name).code, kPicOk);
      ++pictures;
      EXPECT_GT(doc.pictureInfo.PageCount, 0);
      EXPECT_NE(doc.formatInfo.FormatName[0], 0);
      PageRenderer renderer;
      // At most 64 pages of a picture are rendered, which bounds the time a long animation takes.
      const int32_t pages = std::min(doc.pictureInfo.PageCount, 64);
      // The document's own CurrentPage is the loop counter because Render takes the page from the
      // document and has no page argument.
      for (doc.CurrentPage = 0; doc.CurrentPage < pages; ++doc.CurrentPage) {
        PageBitmap b = renderer.Render(doc, plugins, {});
        ASSERT_TRUE(b.bits == 8 || b.bits == 24) << "page " << doc.CurrentPage;
        // pageInfo is compared only after Render, which leaves the record of the page just drawn
        // there.
        EXPECT_EQ(b.width, doc.pageInfo.Width);
        EXPECT_EQ(b.height, doc.pageInfo.Height);
        EXPECT_EQ(b.pixels.size(), size_t(b.stride) * size_t(b.height));
        if (b.empty()) continue;
        // Something beyond the fill was written.
        bool drawn = false;
        // The search stops at the first pixel that differs from the fill: the background index, or
        // 0 without a key, at 8 bits, and three zero bytes at 24. An entirely black 24-bit page
        // thus counts as not drawn.
        for (int32_t y = 0; y < b.height && !drawn; ++y)
          for (int32_t x = 0; x < b.width && !drawn; ++x)
            drawn = b.bits == 8 ? b.row(y)[x] != (b.hasKey ? b.backgroundIndex : 0)
                                : std::memcmp(b.row(y) + 3 * x, "\0\0\0", 3) != 0;
        // A blank page adds 0 and is no failure by itself; only the total must be above zero.
        pagesWithPixels += drawn;
      }
    }
  }
  EXPECT_GT(pictures, 0);
  EXPECT_GT(pagesWithPixels, 0);
  RecordProperty("pictures", pictures);
  RecordProperty("pages_with_pixels", pagesWithPixels);
}

}  // namespace
