// kestel-convert thumbnail as a file manager's thumbnailer runs it: the first page of every
// sample fitted into the asked size with its aspect and transparency, pixel for pixel when
// enlarged; and the fitting itself on small images.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tools/convert/thumbnail.h"
#include "tools/convert/tool_runner.h"

namespace fs = std::filesystem;
using kestel::convert::fit_thumbnail;
namespace kpng = kestel::png;

namespace {

QImage read_png(const std::string& path) { return QImage(QString::fromStdString(path)); }

// Converting to ARGB32 first lets indexed, RGB and RGBA files be read alike. The answer depends on
// the pixels and not on the format: a transparent palette entry that no pixel uses gives false.
bool has_transparency(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(argb.pixel(x, y)) < 255) return true;
  return false;
}

// Each test gets its own samples and their exported PNG pages, so the thumbnails are compared with
// what export makes of the same files. A failed ASSERT in SetUp keeps the test body from running.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program(scratch_, "kestel-samples", {scratch_.file("s")}).code, 0);
    ASSERT_EQ(convert(scratch_, {"export", scratch_.file("s"), "-o", scratch_.file("png")}).code, 0);
  }
  // The first page as kestel-convert exports it.
  QImage page0(const std::string& name) {
    // Directory order is unspecified, so the page is found by name. With no match the result is a
    // null image, which the callers catch by isNull or by the size they expect.
    for (const auto& e : fs::directory_iterator(scratch_.file("png")))
      if (e.path().filename().string().rfind(name + ".page", 0) == 0 &&
          e.path().filename().string().find("page0") != std::string::npos)
        return read_png(e.path().string());
    return {};
  }
  TempDir scratch_;
};

TEST_F(Thumbnail, EverySamplePictureFitsItsSizeWithAspectAndTransparency) {
  for (const char* name : {"anim.sti", "tiles16.sti", "hero.frm", "plain.frm", "title.rix", "ship.r16", "walker.spr"}) {
    const QImage page = page0(name);
    ASSERT_FALSE(page.isNull()) << name;
    for (int size : {16, 64, 128, 256}) {
      const std::string out = scratch_.file(std::string(name) + "." + std::to_string(size) + ".png");
      const Outcome run = convert(scratch_, {"thumbnail", "-s", std::to_string(size), scratch_.file("s/") + name, out});
      ASSERT_EQ(run.code, 0) << name << ": " << run.err;
      const QImage thumb = read_png(out);
      ASSERT_FALSE(thumb.isNull()) << name;
      // The longer side must equal the asked size exactly, so pages smaller than it have to be
      // enlarged too.
      EXPECT_EQ(std::max(thumb.width(), thumb.height()), size) << name;
      const double want = double(page.width()) / page.height(), got = double(thumb.width()) / thumb.height();
      // The shorter side is a whole number of pixels, so the aspect cannot be exact; the tolerance
      // is about two pixels of that side. A 48x40 page at 16 becomes 16x13: 1.231 against 1.2,
      // with 0.185 allowed.
      EXPECT_NEAR(got, want, want * 2.0 / std::min(thumb.width(), thumb.height())) << name << " at " << size;
      // Equality catches both transparency that was lost and transparency that the page never had.
      EXPECT_EQ(has_transparency(thumb), has_transparency(page)) << name << " at " << size;
    }
  }
}

TEST_F(Thumbnail, SmallSpritesAreEnlargedPixelForPixel) {
  const QImage page = page0("anim.sti");  // 48x40
  ASSERT_EQ(page.size(), QSize(48, 40));
  const std::string out = scratch_.file("big.png");
  ASSERT_EQ(convert(scratch_, {"thumbnail", "--size=96", scratch_.file("s/anim.sti"), out}).code, 0);
  const QImage thumb = read_png(out).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(thumb.size(), QSize(96, 80));
  const QImage src = page.convertToFormat(QImage::Format_ARGB32);
  // At a factor of exactly 2 each source pixel must fill a 2x2 block, so halving the output
  // coordinates finds its source.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(thumb.pixel(x, y), src.pixel(x / 2, y / 2)) << x << "," << y;
  // Without -s the freedesktop normal size, 128: a factor of 2.67, still no pixel blended.
  ASSERT_EQ(convert(scratch_, {"thumbnail", scratch_.file("s/anim.sti"), out}).code, 0);
  const QImage normal = read_png(out).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(normal.size(), QSize(128, 107));
  // Integer division gives the nearest source pixel to the left and above. Columns 0 to 2 come
  // from source column 0, 3 to 5 from column 1, but only 6 and 7 from column 2, since 8 * 48 / 128
  // is 3. The height 107 is 40 * 128 / 48 = 106.67 rounded.
  for (int y = 0; y < normal.height(); ++y)
    for (int x = 0; x < normal.width(); ++x)
      ASSERT_EQ(normal.pixel(x, y), src.pixel(x * 48 / 128, y * 40 / 107)) << x << "," << y;
}

TEST_F(Thumbnail, RefusesWhatItCannotDo) {
  const std::string in = scratch_.file("s/anim.sti"), out = scratch_.file("t.png");
  // Bad arguments exit with 2, while an input or output that fails exits with 1.
  for (const char* size : {"0", "-5", "abc", "99999", ""})
    EXPECT_EQ(convert(scratch_, {"thumbnail", "-s", size, in, out}).code, 2) << size;
  EXPECT_EQ(convert(scratch_, {"thumbnail", in}).code, 2);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(convert(scratch_, {"thumbnail", scratch_.file("s/README.txt"), out}).code, 1);
  EXPECT_EQ(convert(scratch_, {"thumbnail", scratch_.file("s/missing.sti"), out}).code, 1);
  EXPECT_FALSE(fs::exists(out));
  // A link where the thumbnail should go is not written through.
  const std::string victim = scratch_.file("victim.txt");
  put(victim, {'k', 'e', 'e', 'p'});
  // create_symlink throws if the name is taken, so this step relies on the refusals above having
  // left no output file.
  fs::create_symlink(victim, out);
  EXPECT_EQ(convert(scratch_, {"thumbnail", in, out}).code, 1);
  EXPECT_EQ(slurp(victim), "keep");
}

// As tumbler runs a thumbnailer: it makes the output file itself, keeps it open, runs the Exec
// line of the thumbnailer file, then reads the PNG back through the descriptor it holds.
TEST_F(Thumbnail, TheExecLineWritesIntoTheOutputFileTheCallerHolds) {
  std::ifstream entry(KESTEL_THUMBNAILER);
  std::string line, exec;
  while (std::getline(entry, line))
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
  ASSERT_FALSE(exec.empty()) << "no Exec line in " << KESTEL_THUMBNAILER;
  const std::string in = scratch_.file("s/anim.sti");
  char out[] = "/tmp/kestel-tumbler-XXXXXX.png";
  // The 4 is the length of ".png", which mkstemps leaves alone while it fills in the X's before
  // it. The file exists, empty and open, before the tool starts.
  const int held = mkstemps(out, 4);
  ASSERT_GE(held, 0);
  const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  // The paths are quoted because the line goes through a shell. A value must not contain its own
  // field code, or the inner loop would never end.
  for (const auto& [field, value] : {std::pair{"%s", std::string("64")}, {"%i", quoted(in)}, {"%o", quoted(out)},
                                     {"%u", quoted("file://" + in)}})
    for (size_t at; (at = exec.find(field)) != std::string::npos;) exec.replace(at, 2, value);
  // The build's folder comes first in PATH, so a bare program name in the Exec line finds the
  // program under test.
  const Outcome run = run_program(scratch_, "/bin/sh", {"-c", "PATH='" + bin_dir() + "':\"$PATH\" exec " + exec});
  ASSERT_EQ(run.code, 0) << exec << ": " << run.err;
  // Size and bytes are taken through the held descriptor, not the name. Had the tool renamed a new
  // file over the output, the descriptor would still show the old empty one and decoding would
  // fail.
  struct stat st{};
  ASSERT_EQ(fstat(held, &st), 0);
  QByteArray bytes(qsizetype(st.st_size), '\0');
  EXPECT_EQ(pread(held, bytes.data(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
  close(held);
  unlink(out);
  const QImage thumb = QImage::fromData(bytes, "PNG");
  ASSERT_FALSE(thumb.isNull()) << st.st_size << " bytes through the held descriptor";
  EXPECT_EQ(thumb.size(), QSize(64, 53));
}

// A link planted at the output name at any moment (a file manager's folder shared with another
// user) is never written through: each run sees it absent, a file of its own or the link.
TEST_F(Thumbnail, ALinkPlantedAtTheOutputWhileItRunsIsNotWrittenThrough) {
  const std::string in = scratch_.file("s/anim.sti"), out = scratch_.file("race.png");
  const std::string victim = scratch_.file("victim.txt");
  put(victim, {'k', 'e', 'e', 'p'});
  std::atomic<bool> stop{false};
  std::thread planter([&] {
    while (!stop) {
      unlink(out.c_str());
      symlink(victim.c_str(), out.c_str());
    }
  });
  // Exit codes are ignored, since a run may succeed or be refused depending on what it meets at
  // the name. The loop ends early once the victim has changed.
  for (int run = 0; run < 60 && slurp(victim) == "keep"; ++run) convert(scratch_, {"thumbnail", in, out});
  // The flag must be set before join, or the planter would loop forever. It is atomic because both
  // threads use it.
  stop = true;
  planter.join();
  EXPECT_TRUE(slurp(victim) == "keep") << "the thumbnail was written through the link";
}

// Pixels are given row by row and written without a bounds check, so the list must hold exactly w
// * h colours.
kpng::Image rgba(int32_t w, int32_t h, std::initializer_list<kpng::Colour> pixels) {
  kpng::Image image;
  image.allocate(w, h, kpng::Layout::Rgba);
  uint8_t* p = image.pixels.data();
  for (const kpng::Colour& c : pixels) {
    *p++ = c.red;
    *p++ = c.green;
    *p++ = c.blue;
    *p++ = c.alpha;
  }
  return image;
}

TEST(FitThumbnail, ReducingAveragesWithoutTransparentColourBleeding) {
  const kpng::Colour clear_red{255, 0, 0, 0}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  // 4x2 to fit 2: each output pixel covers a 2x2 block.
  const kpng::Image out = fit_thumbnail(rgba(4, 2, {clear_red, blue, white, white, clear_red, blue, white, white}), 2);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  ASSERT_EQ(out.layout, kpng::Layout::Rgba);
  const uint8_t* p = out.row(0);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 255, 128}));
  EXPECT_EQ((std::vector<int>{p[4], p[5], p[6], p[7]}), (std::vector<int>{255, 255, 255, 255}));
}

TEST(FitThumbnail, OpaqueStaysRgbAndThinPagesKeepAPixel) {
  kpng::Image line;
  line.allocate(300, 1, kpng::Layout::Rgb);
  // Scaled by a tenth, the height of 1 would round to 0, so it has to be held at one pixel.
  const kpng::Image out = fit_thumbnail(line, 30);
  EXPECT_EQ(out.width, 30);
  EXPECT_EQ(out.height, 1);
  EXPECT_EQ(out.layout, kpng::Layout::Rgb);
  // An image without pixels gives an empty result instead of a division by its zero size.
  EXPECT_TRUE(fit_thumbnail(kpng::Image{}, 30).empty());
}

}  // namespace
