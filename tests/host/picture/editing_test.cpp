// A writing plug-in edits the file image through InsertBytes and RemoveBytes, the way the
// viewer's insert and delete commands drive it, and the edited image is what gets saved.
#include <string>
#include <vector>

#include "host_fixture.h"
#include "host/picture/page_render.h"

using namespace kestel;
using namespace host_test;

namespace {

class EditingTest : public HostTest {
 protected:
  EditingTest() : dir_(PluginDir(tmp_, {"ktp"})), plugins_(dir_), doc_(&plugins_, &prompts_) {}

  void SetUp() override {
    HostTest::SetUp();
    original_.bits = 24;
    original_.pages.push_back({2, 1, 2, {1, 1, 1, 2, 2, 2}});
    path_ = tmp_.file("pic.ktp");
    WriteFile(path_, Encode(original_));
    ASSERT_TRUE(doc_.open(path_).ok());
  }
  void TearDown() override {
    doc_.Modified = false;
    HostTest::TearDown();
  }

  // Inserts a width x height page of one colour in front of `page`, then re-opens.
  int32_t Insert(int32_t page, int32_t width, int32_t height, uint8_t value) {
    std::vector<std::vector<uint8_t>> pixels(size_t(height),
                                             std::vector<uint8_t>(3 * size_t(width), value));
    std::vector<const uint8_t*> rows;
    for (auto& r : pixels) rows.push_back(r.data());
    doc_.pageInfo = PageInfo{};
    doc_.pageInfo.Width = width;
    doc_.pageInfo.Height = height;
    const EditResult done = doc_.insertPage(page, rows.data(), doc_.pageInfo);
    EXPECT_TRUE(doc_.Modified);
    ++doc_.pictureInfo.PageCount;
    EXPECT_TRUE(doc_.reopen().ok());
    return done == EditResult::Done;
  }

  TempDir tmp_;
  std::string dir_;
  PicPlugins plugins_;
  ScriptedPrompts prompts_;
  PictureFile doc_;
  KtpPicture original_;
  std::string path_;
};

TEST_F(EditingTest, InsertedAndDeletedPagesChangeTheImageAndAreSaved) {
  const uint8_t* const before = doc_.image().address;
  ASSERT_EQ(Insert(1, 1, 2, 9), 1);  // append
  EXPECT_EQ(doc_.pictureInfo.PageCount, 2);
  EXPECT_EQ(doc_.image().capacity, doc_.image().length);  // grown to exactly the new length
  (void)before;
  ASSERT_EQ(Insert(0, 1, 1, 5), 1);  // in front of the first page
  EXPECT_EQ(doc_.pictureInfo.PageCount, 3);

  KtpPicture expected = original_;
  expected.pages.push_back({1, 2, 1, std::vector<uint8_t>(6, 9)});
  expected.pages.insert(expected.pages.begin(), KtpPage{1, 1, 1, std::vector<uint8_t>(3, 5)});
  EXPECT_EQ(ImageBytes(), Encode(expected));

  // The re-opened picture renders the new pages.
  PageRenderer renderer;
  doc_.CurrentPage = 2;
  PageBitmap b = renderer.Render(doc_, plugins_, {});
  ASSERT_EQ(b.height, 2);
  EXPECT_EQ(b.row(1)[0], 9);

  // Delete the middle page: the plug-in's result is the image's new length.
  doc_.Modified = false;
  ASSERT_EQ(doc_.deletePage(1), EditResult::Done);
  EXPECT_TRUE(doc_.Modified);
  expected.pages.erase(expected.pages.begin() + 1);
  EXPECT_EQ(ImageBytes(), Encode(expected));
  EXPECT_EQ(doc_.deletePage(7), EditResult::Refused);
  EXPECT_EQ(ImageBytes(), Encode(expected));

  // Opening another file asks about the changes; Yes saves the edited image.
  const std::string saved = tmp_.file("saved.ktp");
  prompts_.answers.push_back(SaveChangesAnswer::Yes);
  prompts_.savePaths.push_back(saved);
  WriteFile(tmp_.file("other.ktp"), Encode(original_));
  EXPECT_EQ(doc_.Load(tmp_.file("other.ktp"), LoadMode::Open), kPicOk);
  EXPECT_EQ(ReadFile(saved), Encode(expected));
  EXPECT_EQ(ReadFile(path_), Encode(original_));
}

void* NoMemory(void*, size_t) { return nullptr; }

TEST_F(EditingTest, AnInsertThatCannotGrowTheImageChangesNothing) {
  const std::vector<uint8_t> before = ImageBytes();
  SetImageReallocator(NoMemory);
  EXPECT_EQ(Insert(1, 4, 4, 1), 0);
  SetImageReallocator(nullptr);
  EXPECT_EQ(ImageBytes(), before);
  // The viewer counted the page anyway; the re-open restores the plug-in's own count.
  EXPECT_EQ(doc_.pictureInfo.PageCount, 1);
}

}  // namespace
