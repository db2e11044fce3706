// The Qt image-format plug-in through QImageReader, as any Qt program reads pictures: every
// page equals the PNG that kestel-convert exports for it, and what no plug-in can read fails.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "tools/convert/tool_runner.h"

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Exported pages of every picture under dir: relative name -> the page PNGs in page order.
std::map<std::string, std::vector<std::string>> exported_pages(const TempDir& scratch, const std::string& dir) {
  const std::string out = scratch.file("png");
  convert(scratch, {"export", dir, "-o", out});
  std::map<std::string, std::vector<std::string>> pages;
  if (!fs::is_directory(out)) return pages;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const std::string rel = fs::relative(e.path(), out).string();
    const size_t at = rel.rfind(".page");
    if (!e.is_regular_file() || at == std::string::npos) continue;
    const size_t page = std::stoul(rel.substr(at + 5));
    auto& list = pages[rel.substr(0, at)];
    if (list.size() <= page) list.resize(page + 1);
    list[page] = e.path().string();
  }
  return pages;
}

// Equal as straight ARGB, so that an indexed page and an RGBA PNG of the same pixels compare
// equal, transparency included.
void expect_same_pixels(const QImage& ours, const QImage& exported, const std::string& what) {
  ASSERT_FALSE(exported.isNull()) << what;
  ASSERT_FALSE(ours.isNull()) << what;
  EXPECT_EQ(ours.size(), exported.size()) << what;
  EXPECT_TRUE(ours.convertToFormat(QImage::Format_ARGB32) == exported.convertToFormat(QImage::Format_ARGB32))
      << what;
}

void expect_reads_as_exported(const std::string& dir) {
  TempDir scratch;
  const auto pictures = exported_pages(scratch, dir);
  ASSERT_FALSE(pictures.empty()) << "kestel-convert exported nothing from " << dir;
  for (const auto& [name, pages] : pictures) {
    const std::string path = dir + "/" + name;
    if (!fs::is_regular_file(path)) continue;  // a member of an archive
    QImageReader reader(q(path));
    ASSERT_TRUE(reader.canRead()) << path << ": " << reader.errorString().toStdString();
    EXPECT_EQ(reader.imageCount(), int(pages.size())) << path;
    for (size_t page = 0; page < pages.size(); ++page) {
      const QImage image = reader.read();
      EXPECT_EQ(reader.currentImageNumber(), int(page)) << path;
      expect_same_pixels(image, QImage(q(pages[page])), path + " page " + std::to_string(page));
    }
    EXPECT_TRUE(reader.read().isNull()) << path << ": a page past the last";
  }
}

class QtPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before Qt first looks for plug-ins, so that it finds only the one under test: the built
    // one, or an installed one that KESTEL_QT_PLUGIN_PATH names.
    const char* installed = std::getenv("KESTEL_QT_PLUGIN_PATH");
    setenv("QT_PLUGIN_PATH", installed && *installed ? installed : KESTEL_QT_PLUGIN_PATH, 1);
    static int argc = 1;
    static char name[] = "qtplugin_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    samples_ = new TempDir;
    ASSERT_EQ(run_program(*samples_, "kestel-samples", {samples_->file("s")}).code, 0);
  }
  static void TearDownTestSuite() {
    delete samples_;
    samples_ = nullptr;
  }
  static std::string sample(const std::string& name) { return samples_->file("s/" + name); }
  static TempDir* samples_;
};
TempDir* QtPlugin::samples_ = nullptr;

TEST_F(QtPlugin, SamplePicturesReadPageForPageAsExported) {
  expect_reads_as_exported(samples_->file("s"));
  for (const char* format : {"sti", "frm", "rix", "r16", "spr"})
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains(format)) << format;
}

TEST_F(QtPlugin, CorpusPicturesReadPageForPageAsExported) {
  const char* corpus = std::getenv("KESTEL_CORPUS");
  if (!corpus || !fs::is_directory(corpus)) GTEST_SKIP() << "no corpus folder";
  for (const char* dir : {"sti", "frm"})
    if (fs::is_directory(std::string(corpus) + "/" + dir)) expect_reads_as_exported(std::string(corpus) + "/" + dir);
}

TEST_F(QtPlugin, EightBitPagesAreIndexedWithTheKeyTransparent) {
  QImageReader reader(q(sample("anim.sti")));
  EXPECT_EQ(reader.format(), "sti");
  const QImage page = reader.read();
  ASSERT_EQ(page.format(), QImage::Format_Indexed8);
  EXPECT_EQ(page.colorCount(), 256);
  // The drawing's round hole in the middle is the key colour.
  EXPECT_EQ(qAlpha(page.pixel(page.width() / 2, page.height() / 2)), 0);
  EXPECT_EQ(qAlpha(page.pixel(1, page.height() - 2)), 255);
}

TEST_F(QtPlugin, PicturesAreRecognisedByTheirBytesNotTheirNames) {
  fs::copy_file(sample("anim.sti"), samples_->file("renamed.bin"), fs::copy_options::overwrite_existing);
  QImageReader reader(q(samples_->file("renamed.bin")));
  EXPECT_TRUE(reader.canRead());
  EXPECT_EQ(reader.imageCount(), 4);
  EXPECT_FALSE(reader.read().isNull());
}

// As Gwenview reads: the bytes in a QBuffer or QImage::fromData with the format named. FRM has
// no signature, so it reads from memory only with its format named (with the built-in palette,
// there being no file beside it for a .pal); the others are known by their bytes alone.
TEST_F(QtPlugin, PicturesFromMemoryReadWithTheirFormatNamed) {
  for (const char* name : {"plain.frm", "anim.sti", "title.rix", "walker.spr", "ship.r16"}) {
    SCOPED_TRACE(name);
    const std::string suffix = fs::path(name).extension().string().substr(1);
    QByteArray bytes = QByteArray::fromStdString(slurp(sample(name)));
    QImageReader file(q(sample(name)));
    QBuffer buffer(&bytes);
    QImageReader memory(&buffer, QByteArray::fromStdString(suffix));
    ASSERT_GT(file.imageCount(), 0);
    EXPECT_EQ(memory.imageCount(), file.imageCount()) << memory.errorString().toStdString();
    for (int page = 0; page < file.imageCount(); ++page)
      expect_same_pixels(memory.read(), file.read(), std::string(name) + " page " + std::to_string(page));
    expect_same_pixels(QImage::fromData(bytes, suffix.c_str()), QImage(q(sample(name))), "fromData, format named");
    if (suffix != "frm")
      expect_same_pixels(QImage::fromData(bytes), QImage(q(sample(name))), "fromData, no format");
  }
  // Without a name or a format, bytes that only an FRM name would claim are no picture here.
  EXPECT_TRUE(QImage::fromData(QByteArray::fromStdString(slurp(sample("plain.frm")))).isNull());
  // A file of another name read with the format named.
  fs::copy_file(sample("plain.frm"), samples_->file("plain.bin"), fs::copy_options::overwrite_existing);
  expect_same_pixels(QImage(q(samples_->file("plain.bin")), "frm"), QImage(q(sample("plain.frm"))), "plain.bin as frm");
}

TEST_F(QtPlugin, PagingByJumpsAndTwoReadersAtOnce) {
  TempDir scratch;
  const auto anim = exported_pages(scratch, sample("anim.sti"));
  ASSERT_EQ(anim.begin()->second.size(), 4u);
  const auto& pages = anim.begin()->second;
  QImageReader a(q(sample("anim.sti"))), b(q(sample("hero.frm")));
  ASSERT_TRUE(a.jumpToImage(2));
  EXPECT_EQ(a.currentImageNumber(), 2);
  // Reading another picture in between takes the plug-ins' one picture away from the first.
  EXPECT_FALSE(b.read().isNull());
  expect_same_pixels(a.read(), QImage(q(pages[2])), "page 2 after a jump");
  EXPECT_FALSE(b.read().isNull());
  ASSERT_TRUE(a.jumpToNextImage());
  expect_same_pixels(a.read(), QImage(q(pages[3])), "page 3 after the next jump");
  EXPECT_FALSE(a.jumpToImage(4));
  EXPECT_FALSE(a.jumpToImage(-1));
  EXPECT_GT(a.nextImageDelay(), 0);
  EXPECT_EQ(a.loopCount(), -1);
}

TEST_F(QtPlugin, CutAndForeignFilesFailCleanly) {
  const std::string whole = slurp(sample("anim.sti"));
  struct Case {
    const char* name;
    std::string bytes;
    int most_pages;  // of the whole picture's, at most this many are left to read
  } cases[] = {
      {"cut.sti", whole.substr(0, whole.size() / 2), 2},
      {"cut-more.sti", whole.substr(0, whole.size() - 40), 3},
      {"header.sti", whole.substr(0, 20), 0},
      {"empty.sti", "", 0},
      {"text.sti", "not a picture, just some words in a file\n", 0},
      {"cut.rix", slurp(sample("title.rix")).substr(0, 1000), 1},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    const std::string path = scratch.file(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto exported = exported_pages(scratch, path);
    const std::vector<std::string> pages = exported.empty() ? std::vector<std::string>{} : exported.begin()->second;
    QImageReader reader(q(path));
    int read = 0;
    for (int page = 0; page < 6; ++page) {
      ASSERT_TRUE(page == 0 || reader.jumpToImage(page) || page >= reader.imageCount()) << c.name;
      const QImage image = reader.read();
      if (image.isNull()) continue;
      ++read;
      ASSERT_LT(size_t(page), pages.size()) << c.name << ": page " << page << " reads but does not export";
      expect_same_pixels(image, QImage(q(pages[size_t(page)])), std::string(c.name) + " page " + std::to_string(page));
    }
    // The same pages fail as in kestel-convert, and the cut ones do.
    EXPECT_EQ(size_t(read), pages.size()) << c.name;
    EXPECT_LE(read, c.most_pages) << c.name;
  }
  // A picture read after the failures still reads.
  EXPECT_FALSE(QImage(q(sample("title.rix"))).isNull());
}

}  // namespace
