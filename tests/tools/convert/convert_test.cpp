// kestel-convert run as a program on pictures written by the byte writers (and STI pictures
// made through the tool's own new and import), checked pixel by pixel against the drawings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "testing/fixtures/fallout.h"
#include "tools/samples/drawing.h"
#include "tool_runner.h"

namespace {

using namespace kestel::samples;
namespace fs = std::filesystem;

using InkColour = std::map<Ink, QRgb>;

// Turns a drawing into palette indices, row by row from the top left. The frame number varies the
// drawing, which lets a test tell pages apart. at() throws when the map lacks an ink, so an
// incomplete map fails loudly instead of giving index 0.
IndexedFrame indexed(int w, int h, int frame, const std::map<Ink, uint8_t>& index) {
  IndexedFrame f{uint16_t(w), uint16_t(h), {}};
  for (Ink ink : draw(w, h, frame)) f.pixels.push_back(index.at(ink));
  return f;
}

// R16 words: bits 0-4 come out as blue, 10-14 as red; the key is magenta.
const std::map<Ink, uint16_t> kR16Words = {{Ink::Red, 31 << 10}, {Ink::Green, 31 << 5}, {Ink::Blue, 31},
                                           {Ink::White, 0x7FFF}, {Ink::Mark, 0x0842}, {Ink::Hole, 31 | 31 << 10}};
// Each five-bit component is expected shifted left by three: 31 becomes 248, and Mark's word
// 0x0842, which holds 2 in each component, becomes 16,16,16. The hole has the key's word and so
// comes out transparent.
const InkColour kR16Colours = {{Ink::Red, qRgb(248, 0, 0)}, {Ink::Green, qRgb(0, 248, 0)},
                               {Ink::Blue, qRgb(0, 0, 248)}, {Ink::White, qRgb(248, 248, 248)},
                               {Ink::Mark, qRgb(16, 16, 16)}, {Ink::Hole, qRgba(0, 0, 0, 0)}};

// Always draws frame 0, so checks of such a picture must pass 0 to expect_page. The key given to
// r16 is the word the hole is drawn with, 31 in the low and 31 in the high component.
Bytes r16_picture(int w, int h) {
  std::vector<uint16_t> words;
  for (Ink ink : draw(w, h, 0)) words.push_back(kR16Words.at(ink));
  return r16(uint16_t(w), uint16_t(h), words, {31, 0, 31});
}

// The sprite tests expect index i to come out as the grey i,i,i, so these indices are also the
// colours. The hole has the ordinary grey 50, since these sprites have no key and no transparent
// pixel.
const std::map<Ink, uint8_t> kGreyIndex = {{Ink::Red, 200}, {Ink::Green, 150}, {Ink::Blue, 100},
                                           {Ink::White, 255}, {Ink::Mark, 0}, {Ink::Hole, 50}};

// Six-bit palette: entry 0 the FRM key (63), then red, green, blue, white, dark.
Palette64 demo_palette() {
  // The braces set the whole palette to zero, so the entries past the sixth are black.
  Palette64 p{};
  const uint8_t c[][3] = {{63, 63, 63}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {60, 60, 60}, {4, 4, 4}};
  // The palette is one flat array of red, green, blue triples, so component k of entry i lies at i
  // * 3 + k: blue of entry 3 is at 11.
  for (size_t i = 0; i < std::size(c); ++i)
    for (size_t k = 0; k < 3; ++k) p[i * 3 + k] = c[i][k];
  return p;
}
// The hole has index 0, which the FRM tests expect to be transparent and the RIX test expects as
// the plain colour of entry 0.
const std::map<Ink, uint8_t> kDemoIndex = {{Ink::Red, 1}, {Ink::Green, 2}, {Ink::Blue, 3},
                                           {Ink::White, 4}, {Ink::Mark, 5}, {Ink::Hole, 0}};

// The tool's source images for STI: alpha 0 in the hole, no pure black elsewhere (black is
// the new 8-bit picture's key colour).
const InkColour kSourceColours = {{Ink::Red, qRgb(255, 0, 0)}, {Ink::Green, qRgb(0, 255, 0)},
                                  {Ink::Blue, qRgb(0, 0, 255)}, {Ink::White, qRgb(255, 255, 255)},
                                  {Ink::Mark, qRgb(24, 24, 24)}, {Ink::Hole, qRgba(0, 0, 0, 0)}};

// Makes the image a test feeds to import, or compares with, from the same drawing the byte writers
// use. The format has an alpha channel because a hole may have alpha 0.
QImage drawn(int w, int h, int frame, const InkColour& colours) {
  QImage image(w, h, QImage::Format_ARGB32);
  const std::vector<Ink> inks = draw(w, h, frame);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, colours.at(inks[size_t(y * w + x)]));
  return image;
}

// A function of its own because ASSERT_TRUE needs a function that returns nothing, and make_sti8
// returns a path. A failed save ends this helper alone; the test is marked as failed and goes on.
void save_png(const QImage& image, const std::string& path) { ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")); }

// How a page comes out: 8-bit pages indexed with their palette (a grey ramp too), others
// as true colour.
enum class Png { Direct, Indexed };

// Every pixel of the exported page against the drawing; fully transparent pixels compare by
// alpha only.
void expect_page(const std::string& path, int w, int h, int frame, const std::function<QRgb(Ink)>& colour,
                 Png kind) {
  // The file is read back with the helper png and compared with a drawing made afresh below, so
  // nothing from the export itself serves as the expected value.
  const QImage image = png(path);
  // The size must be right before the loops run: they index the drawing by the expected width and
  // would read pixels outside a smaller image.
  ASSERT_FALSE(image.isNull()) << path;
  ASSERT_EQ(image.width(), w) << path;
  ASSERT_EQ(image.height(), h) << path;
  // An eight-bit grey image is refused for a true-colour page as well, and an indexed page must be
  // Indexed8 even when its palette is a grey ramp.
  if (kind == Png::Direct)
    EXPECT_TRUE(image.format() != QImage::Format_Indexed8 && image.format() != QImage::Format_Grayscale8) << path;
  else
    EXPECT_EQ(image.format(), QImage::Format_Indexed8) << path;
  const std::vector<Ink> inks = draw(w, h, frame);
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // pixel() resolves the palette of an indexed image, so both kinds of page are compared as
      // colours with alpha.
      const QRgb want = colour(inks[size_t(y * w + x)]), got = image.pixel(x, y);
      // The colour below alpha 0 cannot be seen and is left open. Where the drawing is opaque the
      // comparison includes alpha, so an opaque pixel that became transparent counts as wrong.
      const bool same = qAlpha(want) == 0 ? qAlpha(got) == 0 : got == want;
      // Differences are all counted, but only the first three are printed, which keeps a wholly
      // wrong page from flooding the log.
      if (!same && wrong++ < 3)
        ADD_FAILURE() << path << " at " << x << "," << y << ": got " << std::hex << got << " want " << want;
    }
  }
  EXPECT_EQ(wrong, 0) << path;
}

// Widens a six-bit component in one of two ways: scale 4 multiplies by four, as expected of FRM,
// and any other value stretches 0..63 over 0..255, as expected of RIX. 63 gives 252 or 255, and 60
// gives 240 or 242.
QRgb six_bit(const Palette64& p, uint8_t i, int scale) {
  auto c = [&](int k) { return scale == 4 ? (p[i * 3 + k] * 4) & 0xFF : p[i * 3 + k] * 255 / 63; };
  return qRgb(c(0), c(1), c(2));
}

// Each test gets a fixture, and so a dir, of its own; file names such as x or out can be used
// again in different tests.
struct Convert : ::testing::Test {
  TempDir dir;

  // Builds an 8-bit STI with the tool itself: new makes it without pages, then one import adds the
  // images in order. Page k is drawing k, and all pages get the displacement -3,7. Tests that rely
  // on the page order or on that displacement depend on this.
  std::string make_sti8(const std::string& name, int pages, int w = 24, int h = 20) {
    const std::string path = dir.file(name);
    // EXPECT and not ASSERT, since the function has to return a path. If new fails the import
    // still runs and fails as well.
    EXPECT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
    std::vector<std::string> args = {"import", path};
    for (int k = 0; k < pages; ++k) {
      // The name may hold a folder, as in "in/anim.sti". With the slash kept, the source image
      // would go to a folder "source-in" that does not exist; replaced, it is
      // source-in-anim.sti0.png in dir itself, outside the folder that is exported later.
      std::string flat = name;
      std::replace(flat.begin(), flat.end(), '/', '-');
      const std::string image = dir.file("source-" + flat + std::to_string(k) + ".png");
      save_png(drawn(w, h, k, kSourceColours), image);
      args.push_back(image);
    }
    // Input and output are the same file, which import accepts only with --force.
    args.insert(args.end(), {"--disp", "-3,7", "-o", path, "--force"});
    EXPECT_EQ(convert(dir, args).code, 0);
    return path;
  }
};

// Runs info once as text and once as JSON on the same files and holds both against one table, so
// the two forms cannot drift apart.
TEST_F(Convert, InfoTextAndJsonForEachFormat) {
  put(dir.file("ship.r16"), r16_picture(16, 12));
  put(dir.file("walk.spr"), gangsters_sprite({indexed(10, 8, 0, kGreyIndex), indexed(12, 6, 1, kGreyIndex)}));
  put(dir.file("title.rix"), rix(indexed(9, 7, 0, kDemoIndex), demo_palette()));
  // The third frame has another size, so the check of the last page further down cannot be met by
  // repeating the first page.
  put(dir.file("hero.frm"), frm({indexed(8, 6, 0, kDemoIndex), indexed(8, 6, 1, kDemoIndex), indexed(5, 4, 2, kDemoIndex)}));
  make_sti8("anim.sti", 2);
  // Left without pages on purpose: info must describe an empty picture without an error.
  EXPECT_EQ(convert(dir, {"new", "sti16", "-o", dir.file("tile.sti")}).code, 0);

  struct Case {
    const char* file;
    const char* plugin;
    const char* format;
    const char* type;
    int pages, bits;
    const char* key;  // "none" or "r,g,b"
    // Null where the picture has no page 0 to describe; the check of that line is then skipped.
    const char* first_page;
  };
  // The rows set the order of the arguments and thereby of the JSON lines; the checks after the
  // loop pick rows 3, 4 and 0 by number. The FRM's -4,-5 follows from its 8x6 frame standing on
  // its bottom-centre pixel: -(8 / 2) and -(6 - 1).
  const Case cases[] = {
      {"ship.r16", "swimg.so", "Shadow Watch", "", 1, 24, "248,0,248", "16x12, displacement 0,0"},
      {"walk.spr", "gangimg.so", "Gangsters sprite", "", 2, 8, "none", "10x8, displacement 0,0"},
      {"title.rix", "falimg.so", "Fallout RIX", "RIX", 1, 8, "none", "9x7, displacement 0,0"},
      {"hero.frm", "falimg.so", "Fallout FMT", "FMT", 3, 8, "252,252,252", "8x6, displacement -4,-5"},
      {"anim.sti", "jagimg.so", "STI", "MultiPage", 2, 8, "0,0,0", "24x20, displacement -3,7"},
      {"tile.sti", "jagimg.so", "STI", "Single", 0, 16, "none", nullptr},
  };
  std::vector<std::string> args = {"info"};
  for (const Case& c : cases) args.push_back(dir.file(c.file));
  const Outcome text = convert(dir, args);
  EXPECT_EQ(text.code, 0) << text.err;
  // Goes in right after the command, so the files stay the same and in the same order for the
  // second run.
  args.insert(args.begin() + 1, "--json");
  const Outcome json = convert(dir, args);
  EXPECT_EQ(json.code, 0) << json.err;
  const std::vector<std::string> objects = lines(json.out);
  // Must stop the test on a mismatch, because objects is indexed by row below.
  ASSERT_EQ(objects.size(), std::size(cases)) << json.out;

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    // The file's path alone on a line heads its block. With the newline included, the path cannot
    // be found inside a longer one.
    const size_t start = text.out.find(dir.file(c.file) + "\n");
    ASSERT_NE(start, std::string::npos) << text.out;
    // The block ends where the next line starts with a slash, the absolute path of the next file.
    // For the last file find gives npos, the length becomes huge, and substr cuts it at the end of
    // the text.
    const std::string block = text.out.substr(start, text.out.find("\n/", start + 1) - start);
    EXPECT_NE(block.find("  plug-in  " + std::string(c.plugin) + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  format   " + std::string(c.format) + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  pages    " + std::to_string(c.pages) + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  bits     " + std::to_string(c.bits) + "\n"), std::string::npos) << block;
    EXPECT_NE(block.find("  key      " + std::string(c.key) + "\n"), std::string::npos) << block;
    if (c.first_page) {
      EXPECT_NE(block.find("  page 0   " + std::string(c.first_page)), std::string::npos) << block;
    }

    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(objects[i])).object();
    EXPECT_EQ(o["file"].toString().toStdString(), dir.file(c.file));
    EXPECT_EQ(o["plugin"].toString().toStdString(), c.plugin);
    EXPECT_EQ(o["format"].toString().toStdString(), c.format);
    EXPECT_EQ(o["type"].toString().toStdString(), c.type);
    EXPECT_EQ(o["pageCount"].toInt(), c.pages);
    EXPECT_EQ(o["bits"].toInt(), c.bits);
    // Text writes "none" for a picture without a key, JSON writes null.
    EXPECT_EQ(o["key"].isNull(), std::string(c.key) == "none");
    const QJsonArray pages = o["pages"].toArray();
    EXPECT_EQ(pages.size(), c.pages);
  }
  // Row 3 is hero.frm, whose page 2 is the 5x4 frame.
  const QJsonObject frm_info = QJsonDocument::fromJson(QByteArray::fromStdString(objects[3])).object();
  const QJsonObject last = frm_info["pages"].toArray()[2].toObject();
  EXPECT_EQ(last["width"].toInt(), 5);
  EXPECT_EQ(last["height"].toInt(), 4);
  // Row 4 is anim.sti. Page 1 is looked at because the table covers page 0: one --disp has to
  // reach each image of an import.
  const QJsonObject sti_page = QJsonDocument::fromJson(QByteArray::fromStdString(objects[4])).object()["pages"].toArray()[1].toObject();
  EXPECT_EQ(sti_page["dispX"].toInt(), -3);
  EXPECT_EQ(sti_page["dispY"].toInt(), 7);
  // In JSON the key is an array of red, green and blue; row 0 is ship.r16, whose red is 31 * 8 =
  // 248.
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(objects[0])).object()["key"].toArray()[0].toInt(), 248);
}

// Takes one picture of each kind through a single export of a folder and compares page by page
// with the drawings. The colours differ by format because each has its own way of widening
// components and its own idea of transparency.
TEST_F(Convert, ExportedPixelsAndAlphaEqualTheDrawing) {
  const Palette64 palette = demo_palette();
  fs::create_directories(dir.file("in"));
  put(dir.file("in/ship.r16"), r16_picture(20, 14));
  put(dir.file("in/walk.spr"), gangsters_sprite({indexed(10, 8, 0, kGreyIndex), indexed(12, 6, 1, kGreyIndex)}));
  put(dir.file("in/title.rix"), rix(indexed(9, 7, 0, kDemoIndex), palette));
  put(dir.file("in/hero.frm"), frm({indexed(8, 6, 0, kDemoIndex), indexed(8, 6, 1, kDemoIndex)}));
  // The palette belongs to hero.frm by its name, the same stem with .pal. plain.frm has no such
  // neighbour, so the two FRM pictures test both sources of colours. The extra file in the folder
  // must not make the export fail.
  put(dir.file("in/hero.pal"), frm_palette(palette));
  // Without a palette file the built-in one serves: entry 0 is its key, 220 white, 228 black.
  const std::map<Ink, uint8_t> builtin = {{Ink::Red, 1}, {Ink::Green, 5}, {Ink::Blue, 228},
                                          {Ink::White, 220}, {Ink::Mark, 228}, {Ink::Hole, 0}};
  put(dir.file("in/plain.frm"), frm({indexed(8, 6, 0, builtin)}));
  make_sti8("in/anim.sti", 3);

  const Outcome run = convert(dir, {"export", dir.file("in"), "-o", dir.file("out")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "") << "nothing on standard error: no progress bar off a terminal";

  auto out = [&](const std::string& name) { return dir.file("out/" + name); };
  // R16 pixels are colours in themselves, without a palette, so the page has to be true colour.
  expect_page(out("ship.r16.page0.png"), 20, 14, 0, [](Ink i) { return kR16Colours.at(i); }, Png::Direct);
  // The two frames differ in size, 10x8 and 12x6, and must keep their own sizes.
  for (int k = 0; k < 2; ++k) {
    const int w = k ? 12 : 10, h = k ? 6 : 8;
    expect_page(out("walk.spr.page" + std::to_string(k) + ".png"), w, h, k,
                [](Ink i) { const int g = kGreyIndex.at(i); return qRgb(g, g, g); }, Png::Indexed);
  }
  // The hole is not transparent here: index 0 is an ordinary entry, 63,63,63, and comes out as
  // opaque white.
  expect_page(out("title.rix.page0.png"), 9, 7, 0, [&](Ink i) { return six_bit(palette, kDemoIndex.at(i), 63); }, Png::Indexed);
  for (int k = 0; k < 2; ++k)
    expect_page(out("hero.frm.page" + std::to_string(k) + ".png"), 8, 6, k, [&](Ink i) {
      // Index 0 is transparent in an FRM; the others are multiplied by four, so the white ink's 60
      // becomes 240.
      return i == Ink::Hole ? qRgba(0, 0, 0, 0) : six_bit(palette, kDemoIndex.at(i), 4);
    }, Png::Indexed);
  // Blue and Mark share index 228 and are both expected black, so this page cannot tell those two
  // inks apart.
  const std::map<Ink, QRgb> builtin_colours = {{Ink::Red, qRgb(236, 236, 236)}, {Ink::Green, qRgb(176, 176, 176)},
                                               {Ink::Blue, qRgb(0, 0, 0)}, {Ink::White, qRgb(252, 252, 252)},
                                               {Ink::Mark, qRgb(0, 0, 0)}, {Ink::Hole, qRgba(0, 0, 0, 0)}};
  expect_page(out("plain.frm.page0.png"), 8, 6, 0, [&](Ink i) { return builtin_colours.at(i); }, Png::Indexed);
  // The imported colours must come back exactly, not merely close: the few inks fit into the
  // palette of an 8-bit page.
  for (int k = 0; k < 3; ++k)
    expect_page(out("anim.sti.page" + std::to_string(k) + ".png"), 24, 20, k,
                [](Ink i) { return kSourceColours.at(i); }, Png::Indexed);

  // --opaque keeps the key colour in the transparent pixels, as the viewer fills them.
  const Outcome opaque = convert(dir, {"export", dir.file("in/ship.r16"), dir.file("in/hero.frm"), "-o", dir.file("opaque"), "--opaque"});
  ASSERT_EQ(opaque.code, 0) << opaque.err;
  // Only the hole differs from the normal export: it shows the key, 31 * 8 = 248 in red and blue,
  // with full alpha.
  expect_page(dir.file("opaque/ship.r16.page0.png"), 20, 14, 0, [](Ink i) {
    return i == Ink::Hole ? qRgb(248, 0, 248) : kR16Colours.at(i);
  }, Png::Direct);
  // No exception for the hole now: entry 0 is taken like any other and gives 63 * 4 = 252 in each
  // component.
  expect_page(dir.file("opaque/hero.frm.page0.png"), 8, 6, 0, [&](Ink i) { return six_bit(palette, kDemoIndex.at(i), 4); }, Png::Indexed);
}

// The way through a 16-bit picture loses low bits, so the test sets a bound on the error where the
// 8-bit tests ask for equality.
TEST_F(Convert, SixteenBitStiComesBackCloseToItsSource) {
  const std::string path = dir.file("tile.sti");
  ASSERT_EQ(convert(dir, {"new", "sti16", "-o", path}).code, 0);
  // The hole is opaque yellow here, which leaves transparency out of this comparison and adds a
  // colour mixed from two components.
  const InkColour colours = {{Ink::Red, qRgb(255, 0, 0)}, {Ink::Green, qRgb(0, 255, 0)}, {Ink::Blue, qRgb(0, 0, 255)},
                             {Ink::White, qRgb(255, 255, 255)}, {Ink::Mark, qRgb(64, 64, 64)}, {Ink::Hole, qRgb(255, 255, 0)}};
  save_png(drawn(18, 10, 0, colours), dir.file("tile.png"));
  ASSERT_EQ(convert(dir, {"import", path, dir.file("tile.png"), "-o", path, "--force"}).code, 0);
  ASSERT_EQ(convert(dir, {"export", path, "-o", dir.file("out")}).code, 0);
  const QImage image = png(dir.file("out/tile.sti.page0.png"));
  // Checked with ASSERT before the loops, which read the image at fixed coordinates.
  ASSERT_EQ(image.size(), QSize(18, 10));
  const std::vector<Ink> inks = draw(18, 10, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 18; ++x) {
      const QRgb want = colours.at(inks[size_t(y * 18 + x)]), got = image.pixel(x, y);
      // The bound is on the three differences added up. If 255 came back as 248 in each component,
      // white would be off by 3 * 7 = 21, still within 24.
      ASSERT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) + std::abs(qBlue(got) - qBlue(want)), 24)
          << x << "," << y;
    }
}

// Follows one STI from no pages to two, by way of a second file, and checks order, sizes and
// displacements with info and the pixels with export.
TEST_F(Convert, ImportIntoANewEightBitStiThenInfoAndExportGiveTheImportedPictures) {
  const std::string path = dir.file("new.sti");
  const Outcome made = convert(dir, {"new", "sti8", "-o", path});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(convert(dir, {"info", path}).out.find("  pages    0\n"), std::string::npos);

  save_png(drawn(16, 12, 0, kSourceColours), dir.file("a.png"));
  save_png(drawn(20, 10, 1, kSourceColours), dir.file("b.png"));
  // Writes to another file, so no --force is needed and new.sti keeps its zero pages.
  ASSERT_EQ(convert(dir, {"import", path, dir.file("a.png"), "--disp", "4,-5", "-o", dir.file("one.sti")}).code, 0);
  // --at 0 puts the second image in front of the first.
  const Outcome two = convert(dir, {"import", dir.file("one.sti"), dir.file("b.png"), "--at", "0", "-o", dir.file("two.sti")});
  ASSERT_EQ(two.code, 0) << two.err;

  const Outcome info = convert(dir, {"info", dir.file("two.sti")});
  EXPECT_NE(info.out.find("  pages    2\n"), std::string::npos) << info.out;
  // The image put in front came without --disp and has 0,0. The first image must have moved to
  // page 1 together with its 4,-5.
  EXPECT_NE(info.out.find("  page 0   20x10, displacement 0,0\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  page 1   16x12, displacement 4,-5\n"), std::string::npos) << info.out;

  ASSERT_EQ(convert(dir, {"export", dir.file("two.sti"), "-o", dir.file("out")}).code, 0);
  // Page 0 is drawing 1 and page 1 is drawing 0: the swap comes from --at 0.
  expect_page(dir.file("out/two.sti.page0.png"), 20, 10, 1, [](Ink i) { return kSourceColours.at(i); }, Png::Indexed);
  expect_page(dir.file("out/two.sti.page1.png"), 16, 12, 0, [](Ink i) { return kSourceColours.at(i); }, Png::Indexed);
}

// The middle page of three is deleted, because a mistake by one in either direction would then
// remove a page the checks expect.
TEST_F(Convert, DeleteRemovesOnePageAndKeepsTheOthers) {
  const std::string path = make_sti8("three.sti", 3);
  const Outcome run = convert(dir, {"delete", path, "--page", "1", "-o", dir.file("two.sti")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(convert(dir, {"info", dir.file("two.sti")}).out.find("  pages    2\n"), std::string::npos);
  ASSERT_EQ(convert(dir, {"export", dir.file("two.sti"), "-o", dir.file("out")}).code, 0);
  expect_page(dir.file("out/two.sti.page0.png"), 24, 20, 0, [](Ink i) { return kSourceColours.at(i); }, Png::Indexed);
  // The old page 2 moves up to number 1 and must still show drawing 2.
  expect_page(dir.file("out/two.sti.page1.png"), 24, 20, 2, [](Ink i) { return kSourceColours.at(i); }, Png::Indexed);
  EXPECT_FALSE(fs::exists(dir.file("out/two.sti.page2.png")));
}

// The codes keep two kinds of failure apart: 1 for an edit that the files do not allow, 2 for a
// command line that makes no sense. In neither case may an output be left behind.
TEST_F(Convert, EditsThatCannotBeDoneGiveClearErrors) {
  put(dir.file("ship.r16"), r16_picture(8, 8));
  save_png(drawn(8, 8, 0, kSourceColours), dir.file("a.png"));
  // Holds page 0 alone, so deleting page 1 and inserting at 5 are both out of range.
  const std::string sti = make_sti8("one.sti", 1);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"import", dir.file("ship.r16"), dir.file("a.png"), "-o", dir.file("x")}, 1, "swimg.so cannot write pages"},
      {{"delete", dir.file("ship.r16"), "--page", "0", "-o", dir.file("x")}, 1, "swimg.so cannot delete pages"},
      {{"delete", sti, "--page", "1", "-o", dir.file("x")}, 1, "there is no page 1"},
      {{"import", sti, dir.file("a.png"), "--at", "5", "-o", dir.file("x")}, 1, "page 5 is past the end"},
      {{"import", sti, dir.file("ship.r16"), "-o", dir.file("x")}, 1, "cannot be read as an image"},
      {{"import", dir.file("a.png"), dir.file("a.png"), "-o", dir.file("x")}, 1, "no plug-in takes this file"},
      {{"import", sti, dir.file("a.png"), "--key", "1,2", "-o", dir.file("x")}, 2, "--key needs R,G,B"},
      {{"new", "gif", "-o", dir.file("x")}, 2, "new makes sti8 or sti16 or frm or doom-patch"},
      {{"delete", sti, "--page", "0"}, 2, "delete needs -o OUT"},
  };
  // The cases share the output name x. It must be absent after each one, so a file left by one
  // case is caught before the next runs.
  for (const Case& c : cases) {
    const Outcome run = convert(dir, c.args);
    EXPECT_EQ(run.code, c.code) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("x"))) << c.message;
  }
}

TEST_F(Convert, DeleteSaysWhenThePluginTakesAPictureItCannotOpen) {
  // An 8-bit STI header with nothing behind it: the plug-in knows it, and cannot open it.
  Bytes cut(64, 0);
  // The four letters at the start are what lets the plug-in know the file. Without them the error
  // would be that no plug-in takes it, a different message.
  std::copy_n("STCI", 4, cut.begin());
  cut[16] = 40;
  put(dir.file("cut.sti"), cut);
  const Outcome run = convert(dir, {"delete", dir.file("cut.sti"), "--page", "0", "-o", dir.file("x.sti")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("the plug-in cannot open this picture"), std::string::npos) << run.err;
  // The output must not be created before the picture has been opened.
  EXPECT_FALSE(fs::exists(dir.file("x.sti")));
}

// A FIFO would keep a reader that opens it plainly waiting for a writer that never comes.
TEST_F(Convert, FifosAndFoldersNamedLikePicturesFailAtOnceInEveryCommand) {
  const std::string sti = make_sti8("one.sti", 1);
  save_png(drawn(4, 4, 0, kSourceColours), dir.file("a.png"));
  const std::string fifo = dir.file("pipe.sti"), fifo_png = dir.file("pipe.png");
  // ASSERT, because without the FIFO the commands would fail for a missing file and the test would
  // show nothing about waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fifo_png.c_str(), 0600), 0);
  fs::create_directory(dir.file("folder.sti"));
  // Folders given to info and export are walked (and hold nothing: nothing matched); every
  // other case is an error line, and none waits.
  for (const std::string& odd : {fifo, dir.file("folder.sti")}) {
    // The expected codes depend on it: info and export give 3 for an empty folder and 1 for a
    // FIFO.
    const bool folder = odd != fifo;
    // Declared in the loop because the arguments are built from odd. Import is tried with the odd
    // path as the STI and as the image; new is tried with and without --force, which must not
    // replace a FIFO or a folder either.
    struct Case {
      std::vector<std::string> args;
      int code;
    } cases[] = {
        {{"info", odd}, folder ? 3 : 1},
        {{"export", odd, "-o", dir.file("out")}, folder ? 3 : 1},
        {{"import", odd, dir.file("a.png"), "-o", dir.file("x.sti")}, 1},
        {{"delete", odd, "--page", "0", "-o", dir.file("x.sti")}, 1},
        {{"import", sti, folder ? odd : fifo_png, "-o", dir.file("x.sti")}, 1},
        {{"new", "sti8", "-o", odd}, 1},
        {{"new", "sti8", "-o", odd, "--force"}, 1},
    };
    for (const Case& c : cases) {
      const Outcome run = convert(dir, c.args, 20);
      EXPECT_EQ(run.code, c.code) << c.args[0] << " " << odd << ": " << run.err;
      // Ties the message to the code: no case here expects 0, so each of them has to say something
      // on standard error.
      EXPECT_EQ(run.err.empty(), c.code == 0) << c.args[0] << " " << odd << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("x.sti")));
  }
  // A FIFO met in a folder is named too, and the pictures beside it are exported.
  fs::create_directory(dir.file("mixed"));
  fs::copy_file(sti, dir.file("mixed/one.sti"));
  // This FIFO is met in a walk and not named on the command line. It still makes the exit code 1,
  // unlike a plain file that no plug-in takes, which is only counted as skipped.
  ASSERT_EQ(mkfifo(dir.file("mixed/pipe.sti").c_str(), 0600), 0);
  const Outcome mixed = convert(dir, {"export", dir.file("mixed"), "-o", dir.file("mixed-out")}, 20);
  EXPECT_EQ(mixed.code, 1) << mixed.err;
  EXPECT_NE(mixed.err.find("pipe.sti"), std::string::npos) << mixed.err;
  EXPECT_TRUE(fs::exists(dir.file("mixed-out/one.sti.page0.png")));
}

// Takes export, sheet and delete in turn: a second run onto an existing file fails and leaves it
// as it was, and --force lets it through.
TEST_F(Convert, OutputsAreNeverOverwrittenWithoutForce) {
  put(dir.file("ship.r16"), r16_picture(8, 8));
  ASSERT_EQ(convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("out")}).code, 0);
  const std::string page = dir.file("out/ship.r16.page0.png");
  // A text that no export would write, so that a file written again is recognised at once.
  put(page, {'m', 'i', 'n', 'e'});
  const Outcome again = convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("out")});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find(page + " exists"), std::string::npos) << again.err;
  EXPECT_EQ(slurp(page), "mine");
  const Outcome sheet = convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("out"), "--sheet"});
  EXPECT_EQ(sheet.code, 0) << "a sheet is another file";
  // The first sheet is in the way of the second, so the rule holds for sheets as it does for
  // pages.
  EXPECT_EQ(convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("out"), "--sheet"}).code, 1);

  EXPECT_EQ(convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("out"), "--force"}).code, 0);
  // The file held the word "mine" before; that it can be read as an image again proves it was
  // replaced.
  EXPECT_FALSE(png(page).isNull());

  const std::string sti = make_sti8("one.sti", 1);
  const std::string before = slurp(sti);
  // An edit in place names its input as its output and so counts as overwriting.
  const Outcome edit = convert(dir, {"delete", sti, "--page", "0", "-o", sti});
  EXPECT_EQ(edit.code, 1);
  EXPECT_EQ(slurp(sti), before);
  EXPECT_EQ(convert(dir, {"delete", sti, "--page", "0", "-o", sti, "--force"}).code, 0);
  // The one page is gone, so the bytes must differ from those saved before the first attempt.
  EXPECT_NE(slurp(sti), before);
}

// Mixes whole pictures, a cut one and a text file in one folder to see that a failure stays with
// its own file.
TEST_F(Convert, ACutFileGivesAnErrorLineWhileTheOtherFilesAreExported) {
  fs::create_directories(dir.file("in"));
  put(dir.file("in/a.r16"), r16_picture(8, 8));
  const std::string sti = make_sti8("in/b.sti", 2);
  Bytes whole = bytes_of(sti);
  // Takes 40 bytes off the end, which damages the last page, page 1, and leaves page 0 whole. The
  // message must name page 1, and page 0 of the cut file is still written.
  whole.resize(whole.size() - 40);
  put(dir.file("in/c.sti"), whole);
  put(dir.file("in/d.r16"), r16_picture(6, 6));
  // Counted as skipped because it was met in a folder. Named on the command line, a file that
  // nothing takes is an error.
  put(dir.file("in/notes.txt"), {'h', 'i'});

  const Outcome run = convert(dir, {"export", dir.file("in"), "-o", dir.file("out"), "-j", "2"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("kestel-convert: " + dir.file("in/c.sti") + ": page 1"), std::string::npos) << run.err;
  // b.sti is the uncut twin of c.sti, so an error naming it would mean a failure had been laid at
  // the wrong file's door.
  EXPECT_EQ(run.err.find("b.sti"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("notes.txt"), std::string::npos) << "files in folders that nothing takes are only counted";
  for (const char* name : {"a.r16.page0.png", "b.sti.page0.png", "b.sti.page1.png", "c.sti.page0.png", "d.r16.page0.png"})
    EXPECT_TRUE(fs::exists(dir.file(std::string("out/") + name))) << name;
  EXPECT_NE(run.out.find("Skipped 1 files"), std::string::npos) << run.out;
}

TEST_F(Convert, FoldersKeepTheirLayoutAndWorkersWriteTheSameFiles) {
  fs::create_directories(dir.file("in/sub/deeper"));
  // The widths run from 6 to 11, so a page written under another picture's name would differ from
  // its counterpart.
  for (int i = 0; i < 6; ++i) put(dir.file("in/p" + std::to_string(i) + ".r16"), r16_picture(6 + i, 5));
  put(dir.file("in/sub/walk.spr"), gangsters_sprite({indexed(10, 8, 0, kGreyIndex)}));
  put(dir.file("in/sub/deeper/t.rix"), rix(indexed(9, 7, 0, kDemoIndex), demo_palette()));
  // The run with one worker is the reference that the run with four is compared with, file by
  // file.
  ASSERT_EQ(convert(dir, {"export", dir.file("in"), "-o", dir.file("one"), "-j", "1"}).code, 0);
  const Outcome many = convert(dir, {"export", dir.file("in"), "-o", dir.file("many"), "-j", "4"});
  ASSERT_EQ(many.code, 0) << many.err;
  // Six R16 pictures, one sprite and one RIX make 8.
  EXPECT_NE(many.out.find("Exported 8 of 8 pictures"), std::string::npos) << many.out;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("one"))) {
    // The walk yields folders as well, and they have no contents to compare.
    if (!e.is_regular_file()) continue;
    ++files;
    // The path below "one" is looked up below "many", so the comparison covers the folder layout
    // as well as the bytes.
    const std::string rel = fs::relative(e.path(), dir.file("one")).string();
    EXPECT_EQ(slurp(e.path().string()), slurp(dir.file("many/" + rel))) << rel;
  }
  // Each of the 8 pictures has one page and one list, which makes 16. The count also proves that
  // the loop did compare files.
  EXPECT_EQ(files, 16u) << "each page, and each picture's list of pages";
  EXPECT_TRUE(fs::exists(dir.file("one/sub/deeper/t.rix.page0.png")));
  EXPECT_TRUE(fs::exists(dir.file("one/sub/walk.spr.page0.png")));
}

// A picture of many pages is shared out among the workers: the same files as with one worker,
// counted as one picture, refused whole when its outputs exist.
TEST_F(Convert, WorkersShareThePagesOfOnePicture) {
  std::vector<IndexedFrame> frames;
  // Widths go round from 6 to 10 and drawings from 0 to 2, so neighbouring pages differ and a page
  // under the wrong number shows up.
  for (int k = 0; k < 400; ++k) frames.push_back(indexed(6 + k % 5, 4, k % 3, kDemoIndex));
  put(dir.file("many.frm"), frm(frames));
  Bytes cut = frm(frames);
  // Frame 399 is 6 + 399 % 5 = 10 wide and 4 high, a 12-byte header and 40 bytes of pixels. The
  // file loses those 52 bytes and gets 3 back, so the last of the 400 frames cannot be read while
  // the other 399 are whole.
  cut.resize(cut.size() - (12 + 10 * 4) + 3);  // the last frame holds 3 bytes of its header
  put(dir.file("cut.frm"), cut);
  for (const char* name : {"many.frm", "cut.frm"}) {
    SCOPED_TRACE(name);
    const bool whole = std::string(name) == "many.frm";
    // Each file and each number of workers has its own output folder, so neither run finds the
    // other's files in the way.
    const Outcome one = convert(dir, {"export", dir.file(name), "-o", dir.file(std::string("one-") + name), "-j", "1"});
    const Outcome four = convert(dir, {"export", dir.file(name), "-o", dir.file(std::string("four-") + name), "-j", "4"});
    EXPECT_EQ(one.code, whole ? 0 : 1) << one.err;
    EXPECT_EQ(four.code, one.code) << four.err;
    // A picture with one bad page does not count as exported, although its good pages are written:
    // hence 0 of 1.
    EXPECT_EQ(four.out, whole ? "Exported 1 of 1 pictures to " + dir.file(std::string("four-") + name) + "\n"
                              : "Exported 0 of 1 pictures to " + dir.file(std::string("four-") + name) + "\n");
    // Sharing out the pages must not change the messages, neither their wording nor how often or
    // in what order they come.
    EXPECT_EQ(four.err, one.err);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.file(std::string("one-") + name))) {
      ++files;
      EXPECT_EQ(slurp(e.path().string()), slurp(dir.file(std::string("four-") + name + "/") + e.path().filename().string()))
          << e.path();
    }
    // 400 pages and the list make 401; the cut file has 399 pages and its list, 400.
    EXPECT_EQ(files, whole ? 401u : 400u) << "the pages and their list";
  }
  // With one page gone, 399 are still in the way. The missing page would be free to write, and its
  // absence after the run shows that the picture was refused as a whole.
  fs::remove(dir.file("four-many.frm/many.frm.page300.png"));
  const Outcome again = convert(dir, {"export", dir.file("many.frm"), "-o", dir.file("four-many.frm"), "-j", "4"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists; not overwritten"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(dir.file("four-many.frm/many.frm.page300.png"))) << "nothing of a refused picture is written";

  // A dangling link is as much in the way as a file: the picture is refused before any page.
  fs::create_directories(dir.file("dangling"));
  // fs::exists follows links and would call this path free, so the program has to look at the link
  // itself. The link sits at page 300: if it were noticed only when reached, page000 would already
  // have been written.
  fs::create_symlink("nowhere", dir.file("dangling/many.frm.page300.png"));
  const Outcome dangling = convert(dir, {"export", dir.file("many.frm"), "-o", dir.file("dangling"), "-j", "1"});
  EXPECT_EQ(dangling.code, 1);
  EXPECT_NE(dangling.err.find("many.frm.page300.png exists; not overwritten"), std::string::npos) << dangling.err;
  EXPECT_FALSE(fs::exists(dir.file("dangling/many.frm.page000.png")));
  // The link must still be a link, neither followed to create "nowhere" nor replaced by a page.
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling/many.frm.page300.png")));
}

TEST_F(Convert, SheetPutsThePagesSideBySideWithTheirPlaces) {
  // Three frames of different size, so that a sheet built from equal cells would not match the
  // positions checked below.
  std::vector<IndexedFrame> frames = {indexed(10, 8, 0, kGreyIndex), indexed(20, 12, 1, kGreyIndex), indexed(6, 4, 2, kGreyIndex)};
  put(dir.file("walk.spr"), gangsters_sprite(frames));
  // Two pages of 12x9 with the displacement -3,7 from make_sti8, to see displacements and
  // transparency on a sheet.
  const std::string sti = make_sti8("anim.sti", 2, 12, 9);
  const Outcome run = convert(dir, {"export", dir.file("walk.spr"), sti, "-o", dir.file("out"), "--sheet", "--columns=3"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir.file("out/walk.spr.page0.png")));

  const QImage sheet = png(dir.file("out/walk.spr.sheet.png"));
  // Side by side the widths add up to 10 + 20 + 6 = 36, and the tallest frame gives the height,
  // 12.
  ASSERT_EQ(sheet.size(), QSize(36, 12));
  // The left edge of the current frame. The frames are packed without a gap, so it moves on by
  // each frame's width: 0, 10, 30.
  int x0 = 0;
  for (const IndexedFrame& f : frames) {
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        // The sprite's palette is a grey ramp, so the index is the colour.
        const int g = f.pixels[size_t(y * f.width + x)];
        ASSERT_EQ(sheet.pixel(x0 + x, y), qRgb(g, g, g)) << x0 + x << "," << y;
      }
    x0 += f.width;
  }
  // The whole text is compared, heading and spacing included, as other programs may read it by
  // columns.
  EXPECT_EQ(slurp(dir.file("out/walk.spr.sheet.txt")),
            "# page x y width height dispX dispY\n0 0 0 10 8 0 0\n1 10 0 20 12 0 0\n2 30 0 6 4 0 0\n");
  EXPECT_EQ(lines(slurp(dir.file("out/anim.sti.sheet.txt")))[2], "1 12 0 12 9 -3 7");
  const QImage keyed = png(dir.file("out/anim.sti.sheet.png"));
  ASSERT_EQ(keyed.size(), QSize(24, 9));
  // Page 1 starts at x = 12, so this is its pixel 6,4 in the middle, where the drawing has the
  // hole.
  EXPECT_EQ(qAlpha(keyed.pixel(12 + 6, 4)), 0) << "the hole of page 1 stays transparent";
  EXPECT_EQ(keyed.pixel(12 + 11, 8), qRgb(255, 255, 255));
}

// Page numbers are padded to the width of the page count, so that the names sort in page
// order; --layout folder gives each picture a folder of its own.
TEST_F(Convert, PageNamesSortInPageOrderInEitherLayout) {
  std::vector<IndexedFrame> frames;
  // 100 frames is the edge case: the highest number, 99, has two digits but the count has three,
  // so the names run from 000 to 099. The width 2 + k % 3 marks each page for the check of the
  // order.
  for (int k = 0; k < 100; ++k) frames.push_back(indexed(2 + k % 3, 2, 0, kGreyIndex));
  put(dir.file("walk.spr"), gangsters_sprite(frames));
  // One page needs one digit, so its number is a plain 0 beside the three-digit numbers of the
  // other picture.
  put(dir.file("ship.r16"), r16_picture(4, 4));
  // The expected paths are relative to the output folder: flat puts the number behind the
  // picture's name, folder makes the name a folder and the number the file.
  struct Case {
    const char* layout;
    const char* first;
    const char* last;
    const char* single;
  } cases[] = {{"flat", "walk.spr.page000.png", "walk.spr.page099.png", "ship.r16.page0.png"},
               {"folder", "walk.spr/000.png", "walk.spr/099.png", "ship.r16/0.png"}};
  for (const Case& c : cases) {
    const std::string out = dir.file(c.layout);
    const Outcome run = convert(dir, {"export", dir.file("walk.spr"), dir.file("ship.r16"), "-o", out, "--layout", c.layout});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file() && e.path().string().find("walk.spr") != std::string::npos && e.path().extension() == ".png")
        names.push_back(fs::relative(e.path(), out).string());
    // The iterator gives no particular order; the sort supplies the name order that is being
    // tested.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 100u) << c.layout;
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
    // Sorted by name is page order: each page has the width of its frame.
    for (size_t k = 0; k < names.size(); ++k)
      ASSERT_EQ(png(out + "/" + names[k]).width(), 2 + int(k) % 3) << names[k];
    EXPECT_TRUE(fs::exists(out + "/" + c.single)) << c.single;
  }
}

// The grAb chunk of a PNG file: two big-endian signed 32-bit numbers; read by hand here.
std::optional<std::pair<int32_t, int32_t>> grab_of(const std::string& path) {
  // Returns the two numbers of the first fitting chunk, or nothing if the file has none. Reading
  // the bytes here keeps the test independent of how the tool or Qt treats the chunk.
  const std::string s = slurp(path);
  // A PNG starts with an 8-byte signature, then chunks follow, each at least 12 bytes: length,
  // type, data and checksum. Fewer than 12 bytes left cannot hold another one, so the loop ends.
  for (size_t at = 8; at + 12 <= s.size();) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    // The length counts the data alone and is stored with the highest byte first.
    const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (s.compare(at + 4, 4, "grAb") == 0 && length == 8) {
      // The bytes are put together unsigned and converted at the end, which gives negative numbers
      // their sign: FF FF FF FD becomes -3. The data begins 8 bytes into the chunk, after length
      // and type.
      auto number = [&](size_t k) { return int32_t(uint32_t(p[k]) << 24 | uint32_t(p[k + 1]) << 16 | uint32_t(p[k + 2]) << 8 | p[k + 3]); };
      return std::make_pair(number(8), number(12));
    }
    // Length field, type and checksum take 4 bytes each and are not counted in length, so the next
    // chunk is 12 + length further on.
    at += 12 + length;
  }
  return std::nullopt;
}

// Displacements survive a round trip through PNG files: exported in each page's grAb chunk,
// read back per image by import; --disp gives one to the images that carry none.
TEST_F(Convert, DisplacementsRoundTripThroughGrabChunks) {
  const std::string path = dir.file("walk.sti");
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
  // Both signs, zero, and the two ends of a signed 16-bit number, where a wrong width or a lost
  // sign would show.
  const std::pair<int, int> disps[] = {{-3, 7}, {12, -40}, {0, 0}, {-32768, 32767}};
  for (size_t k = 0; k < std::size(disps); ++k) {
    const std::string image = dir.file("source" + std::to_string(k) + ".png");
    save_png(drawn(10 + int(k), 8, int(k), kSourceColours), image);
    const std::string disp = std::to_string(disps[k].first) + "," + std::to_string(disps[k].second);
    // Without --at the image goes behind the pages already there, so page k comes from source k.
    // Each import writes back to its own input.
    ASSERT_EQ(convert(dir, {"import", path, image, "--disp=" + disp, "-o", path, "--force"}).code, 0);
  }
  ASSERT_EQ(convert(dir, {"export", path, "-o", dir.file("out")}).code, 0);
  // Collects a complete import command whose images are the exported pages. The override command
  // below takes the same images out again, so the order of the parts matters there.
  std::vector<std::string> pages = {"import", dir.file("copy.sti")};
  for (size_t k = 0; k < std::size(disps); ++k) {
    const std::string page = dir.file("out/walk.sti.page" + std::to_string(k) + ".png");
    const auto grab = grab_of(page);
    ASSERT_TRUE(grab.has_value()) << page;
    // The chunk holds the negated displacement: -3,7 is stored as 3,-7. Negating -32768 gives
    // 32768, which fits because the chunk's numbers have 32 bits.
    EXPECT_EQ(grab->first, -disps[k].first) << k;
    EXPECT_EQ(grab->second, -disps[k].second) << k;
    pages.push_back(page);
  }
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", dir.file("copy.sti")}).code, 0);
  pages.insert(pages.end(), {"-o", dir.file("copy.sti"), "--force"});
  // No --disp is given, so the displacements info shows afterwards can have come from the chunks
  // alone.
  ASSERT_EQ(convert(dir, pages).code, 0);
  const std::string info = convert(dir, {"info", dir.file("copy.sti")}).out;
  for (size_t k = 0; k < std::size(disps); ++k)
    EXPECT_NE(info.find("  page " + std::to_string(k) + "   " + std::to_string(10 + k) + "x8, displacement " +
                        std::to_string(disps[k].first) + "," + std::to_string(disps[k].second) + "\n"),
              std::string::npos) << info;

  // The chunks win over --disp, which goes to an image without one (made by a paint program);
  // without --disp such an image gets 0,0.
  std::vector<std::string> override = {"import", dir.file("again.sti")};
  // Takes just the four pages: the first two entries of pages are the command and its target, the
  // last three are -o, the path and --force.
  override.insert(override.end(), pages.begin() + 2, pages.end() - 3);
  // source0.png was saved by the test itself and carries no chunk, so the 5,6 is meant for it. It
  // comes fifth and becomes page 4.
  override.insert(override.end(), {dir.file("source0.png"), "--disp", "5,6", "-o", dir.file("again.sti"), "--force"});
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", dir.file("again.sti")}).code, 0);
  ASSERT_EQ(convert(dir, override).code, 0);
  const std::string again = convert(dir, {"info", dir.file("again.sti")}).out;
  // Page 3, 13x8, keeps the extreme values from its chunk although --disp was given; page 4, 10x8,
  // takes 5,6.
  EXPECT_NE(again.find("  page 3   13x8, displacement -32768,32767\n  page 4   10x8, displacement 5,6\n"), std::string::npos)
      << again;
  // source1.png has no chunk either, and there is no --disp now: the image, 11x8, goes to the end
  // as page 5 with 0,0.
  ASSERT_EQ(convert(dir, {"import", dir.file("again.sti"), dir.file("source1.png"), "-o", dir.file("again.sti"), "--force"}).code, 0);
  EXPECT_NE(convert(dir, {"info", dir.file("again.sti")}).out.find("  page 5   11x8, displacement 0,0\n"), std::string::npos);
}

// A sheet is a grid (near square by default) with a JSON atlas in the texture packers' "frames"
// form; import cuts it back into the same pages with the same displacements.
TEST_F(Convert, SheetsAreGridsWithAnAtlasAndComeBackAsPages) {
  const std::string path = dir.file("walk.sti");
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
  // Seven does not fill a grid of three or of two columns, so the last row is a short one in those
  // cases.
  const int pages = 7;
  for (int k = 0; k < pages; ++k) {
    const std::string image = dir.file("source" + std::to_string(k) + ".png");
    // Widths grow from 12 to 18 and heights go round 9, 10, 11, so the places on the sheet depend
    // on the real sizes and on the tallest page of each row.
    save_png(drawn(12 + k, 9 + k % 3, k, kSourceColours), image);
    ASSERT_EQ(convert(dir, {"import", path, image, "--disp", std::to_string(-k) + "," + std::to_string(2 * k - 5), "-o", path,
                            "--force"}).code, 0);
  }
  ASSERT_EQ(convert(dir, {"export", path, "-o", dir.file("pages")}).code, 0);
  // Without --columns seven pages go into three columns, and a request for 20 ends up as 7, the
  // number of pages. The middle case uses both forms of passing a value.
  struct Case {
    std::vector<std::string> extra;
    int columns, padding;
  } cases[] = {{{}, 3, 0}, {{"--columns", "2", "--padding=3"}, 2, 3}, {{"--columns=20"}, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    // The column counts 3, 2 and 7 all differ, so each case has its own folder.
    const std::string out = dir.file("sheet" + std::to_string(c.columns));
    std::vector<std::string> args = {"export", path, "-o", out, "--sheet"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome run = convert(dir, args);
    ASSERT_EQ(run.code, 0) << run.err;
    const QImage sheet = png(out + "/walk.sti.sheet.png");
    QJsonParseError error{};
    const QJsonObject atlas = QJsonDocument::fromJson(QByteArray::fromStdString(slurp(out + "/walk.sti.sheet.json")), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonArray frames = atlas["frames"].toArray();
    // The frames are indexed up to pages below, so a wrong count has to stop the test here.
    ASSERT_EQ(frames.size(), pages);
    EXPECT_EQ(atlas["meta"].toObject()["image"].toString(), "walk.sti.sheet.png");
    EXPECT_EQ(atlas["meta"].toObject()["size"].toObject()["w"].toInt(), sheet.width());
    // The places are worked out again from the page sizes: x runs along the row, and a new row
    // begins below the tallest page of the last one.
    int expect_x = 0, expect_y = 0, row_height = 0;
    for (int k = 0; k < pages; ++k) {
      const QJsonObject f = frames[k].toObject(), r = f["frame"].toObject();
      // k itself is tested so that page 0 does not start a second row. In three columns page 3
      // begins at y = 11, the highest of 9, 10 and 11; in two columns with padding 3 page 2 begins
      // at y = 10 + 3 = 13.
      if (k % c.columns == 0 && k) {
        expect_x = 0;
        expect_y += row_height + c.padding;
        row_height = 0;
      }
      EXPECT_EQ(f["filename"].toString().toStdString(), "walk.sti.page" + std::to_string(k));
      EXPECT_EQ(f["page"].toInt(), k);
      EXPECT_EQ(r["x"].toInt(), expect_x) << k;
      EXPECT_EQ(r["y"].toInt(), expect_y) << k;
      EXPECT_EQ(r["w"].toInt(), 12 + k);
      EXPECT_EQ(f["sourceSize"].toObject()["h"].toInt(), 9 + k % 3);
      EXPECT_EQ(f["displacement"].toObject()["x"].toInt(), -k);
      // The pivot is a fraction of the frame's height, so multiplied by the height it must give
      // the negated displacement. For page 0 that is 5 of 9 pixels, about 0.5556; the tolerance
      // allows for the rounding of the written number.
      EXPECT_NEAR(f["pivot"].toObject()["y"].toDouble() * (9 + k % 3), -(2 * k - 5), 1e-3);
      // Every pixel of the frame is the exported page's.
      const QImage page = png(dir.file("pages/walk.sti.page" + std::to_string(k) + ".png"));
      // The expected place is used here and not the one the atlas gives, so the atlas and the
      // picture are each checked against the same calculation.
      for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
          const QRgb a = page.pixel(x, y), b = sheet.pixel(expect_x + x, expect_y + y);
          ASSERT_TRUE(qAlpha(a) == 0 ? qAlpha(b) == 0 : a == b) << k << " at " << x << "," << y;
        }
      // Padding comes between neighbours: with padding 3, page 1 begins at x = 12 + 3 = 15.
      expect_x += r["w"].toInt() + c.padding;
      row_height = std::max(row_height, r["h"].toInt());
    }

    const std::string back = out + "/back.sti";
    ASSERT_EQ(convert(dir, {"new", "sti8", "-o", back}).code, 0);
    // Cuts the sheet by its atlas and appends the pieces to an empty picture. The displacements
    // have to come from the atlas, since no --disp is given.
    const Outcome cut = convert(dir, {"import", back, out + "/walk.sti.sheet.png", "--atlas", out + "/walk.sti.sheet.json", "-o", back, "--force"});
    ASSERT_EQ(cut.code, 0) << cut.err;
    // Both texts begin with the file's own path. With that cut off, the rest, page sizes and
    // displacements included, must be the same.
    EXPECT_EQ(convert(dir, {"info", back}).out.substr(back.size()), convert(dir, {"info", path}).out.substr(path.size()));
    ASSERT_EQ(convert(dir, {"export", back, "-o", out + "/again"}).code, 0);
    for (int k = 0; k < pages; ++k)
      EXPECT_EQ(png(out + "/again/back.sti.page" + std::to_string(k) + ".png"), png(dir.file("pages/walk.sti.page" + std::to_string(k) + ".png")))
          << k;
  }
  // Atlases that do not fit the sheet are refused, naming the frame.
  put(dir.file("bad.json"), {'{', '"', 'f', 'r', 'a', 'm', 'e', 's', '"', ':', '[', '{', '"', 'f', 'r', 'a', 'm', 'e', '"', ':',
                             '{', '"', 'x', '"', ':', '9', '9', '9', ',', '"', 'y', '"', ':', '0', ',', '"', 'w', '"', ':', '2',
                             ',', '"', 'h', '"', ':', '2', '}', '}', ']', '}'});
  // Not complete JSON, so the reader must fail on the form of the atlas before it comes to any
  // frame.
  put(dir.file("junk.json"), {'[', '[', '['});
  for (const char* atlas : {"bad.json", "junk.json"}) {
    const Outcome refused = convert(dir, {"import", path, dir.file("source0.png"), "--atlas", dir.file(atlas), "-o", dir.file("x.sti")});
    EXPECT_EQ(refused.code, 1) << atlas;
    // The first letter picks the message: bad.json parses, but its frame starts at x = 999 on the
    // 12x9 image; junk.json fails as JSON.
    EXPECT_NE(refused.err.find(atlas[0] == 'b' ? "frame 0 lies outside the 12x9 sheet" : "not JSON with \"frames\""), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir.file("x.sti")));
  }
  // Frames keyed by name come in the atlas's order, not sorted by name.
  const std::string keyed = R"({"frames":{"z":{"frame":{"x":0,"y":0,"w":3,"h":2}},"a":{"frame":{"x":0,"y":0,"w":2,"h":1}}}})";
  // "z" stands before "a" on purpose. A reader that goes through a QJsonObject gets the keys
  // sorted and would deliver the 2x1 frame first.
  put(dir.file("keyed.json"), Bytes(keyed.begin(), keyed.end()));
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", dir.file("keyed.sti")}).code, 0);
  const Outcome keyed_cut = convert(dir, {"import", dir.file("keyed.sti"), dir.file("source0.png"), "--atlas",
                                          dir.file("keyed.json"), "-o", dir.file("keyed.sti"), "--force"});
  ASSERT_EQ(keyed_cut.code, 0) << keyed_cut.err;
  const std::string listed = convert(dir, {"info", dir.file("keyed.sti")}).out;
  // Needed before the comparison: if 2x1 were missing, find would return npos, the largest value,
  // and the test for "less than" would pass.
  ASSERT_NE(listed.find("2x1"), std::string::npos) << listed;
  EXPECT_LT(listed.find("3x2"), listed.find("2x1")) << listed;
}

// --anim apng: one animated PNG whose every frame, as an independent reader (Pillow) decodes
// it, is the exported page placed on the canvas by its displacement.
TEST_F(Convert, AnimationFramesAreThePagesPlacedByDisplacement) {
  if (run_program(dir, "/usr/bin/python3", {"-c", "import PIL"}).code != 0) GTEST_SKIP() << "no Pillow";
  const std::string path = dir.file("walk.sti");
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
  // The pages measure 10x8, 13x9 and 16x10. No single one has both the leftmost and the topmost
  // displacement, so the canvas must be worked out from all three.
  const std::pair<int, int> disps[] = {{-3, 7}, {4, -2}, {0, 0}};
  for (size_t k = 0; k < std::size(disps); ++k) {
    const std::string image = dir.file("source" + std::to_string(k) + ".png");
    save_png(drawn(10 + int(k) * 3, 8 + int(k), int(k), kSourceColours), image);
    ASSERT_EQ(convert(dir, {"import", path, image, "--disp", std::to_string(disps[k].first) + "," + std::to_string(disps[k].second),
                            "-o", path, "--force"}).code, 0);
  }
  put(dir.file("ship.r16"), r16_picture(9, 6));
  ASSERT_EQ(convert(dir, {"export", path, dir.file("ship.r16"), "-o", dir.file("pages")}).code, 0);
  // 25 frames a second make 40 ms a frame, and a loop count of 0 means without end; the script
  // checks both. The one-page picture goes through the same options.
  const Outcome run = convert(dir, {"export", path, dir.file("ship.r16"), "-o", dir.file("anim"), "--anim", "apng", "--fps=25", "--loop"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string script = dir.file("frames.py");
  {
    std::ofstream py(script);
    // The script builds the expected canvas itself: it pastes each page at its displacement less
    // the smallest x and y of them all, then compares pixel by pixel. Two transparent pixels count
    // as equal whatever colour lies below.
    py << "import sys\n"
          "from PIL import Image\n"
          "anim, disps = Image.open(sys.argv[1]), [tuple(map(int, d.split(','))) for d in sys.argv[3:]]\n"
          "pages = [Image.open(sys.argv[2] % i).convert('RGBA') for i in range(len(disps))]\n"
          "left, top = min(d[0] for d in disps), min(d[1] for d in disps)\n"
          "assert anim.n_frames == len(pages), anim.n_frames\n"
          "assert anim.info.get('loop') == 0 and anim.info.get('duration') == 40, anim.info\n"
          "for i, (page, d) in enumerate(zip(pages, disps)):\n"
          "    anim.seek(i)\n"
          "    frame = anim.convert('RGBA')\n"
          "    want = Image.new('RGBA', frame.size, (0, 0, 0, 0))\n"
          "    want.paste(page, (d[0] - left, d[1] - top))\n"
          "    for y in range(frame.size[1]):\n"
          "        for x in range(frame.size[0]):\n"
          "            a, b = frame.getpixel((x, y)), want.getpixel((x, y))\n"
          "            assert a == b or (a[3] == 0 and b[3] == 0), (i, x, y, a, b)\n"
          "print('frames', anim.n_frames, frame.size)\n";
  }
  // Python fills in the %d with the page number, so one argument stands for all the pages. As many
  // pages are opened as displacements follow.
  std::vector<std::string> args = {script, dir.file("anim/walk.sti.anim.png"), dir.file("pages/walk.sti.page%d.png")};
  for (const auto& d : disps) args.push_back(std::to_string(d.first) + "," + std::to_string(d.second));
  const Outcome python = run_program(dir, "/usr/bin/python3", args);
  EXPECT_EQ(python.code, 0) << python.err;
  // The canvas runs from x = -3 to 4 + 13 = 17 and from y = -2 to 7 + 8 = 15, hence 20 by 17.
  EXPECT_EQ(python.out, "frames 3 (20, 17)\n");
  // A picture with one page must still be an animation, of one frame, with the same speed and loop
  // count.
  const Outcome single = run_program(dir, "/usr/bin/python3", {script, dir.file("anim/ship.r16.anim.png"), dir.file("pages/ship.r16.page%d.png"), "0,0"});
  EXPECT_EQ(single.code, 0) << single.err;
  EXPECT_EQ(convert(dir, {"export", path, "-o", dir.file("x"), "--anim", "webp"}).code, 2);
}

TEST_F(Convert, UnrecognisedFilesAreNamedAndTheExitCodeSaysSo) {
  put(dir.file("ship.r16"), r16_picture(8, 8));
  put(dir.file("junk.bin"), {1, 2, 3, 4, 5});
  put(dir.file("empty.sti"), {});
  // The good file stands between the bad ones, so the run has to go on after an error for it to be
  // reported.
  const Outcome run = convert(dir, {"info", dir.file("junk.bin"), dir.file("ship.r16"), dir.file("missing.sti"), dir.file("empty.sti")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("  plug-in  swimg.so"), std::string::npos) << run.out;
  // Three causes, three messages: contents that nothing knows, a path that does not exist, and a
  // file without a byte.
  for (const char* name : {"junk.bin: no plug-in takes", "missing.sti: no such file", "empty.sti: empty file"})
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;

  const Outcome json = convert(dir, {"info", "--json", dir.file("junk.bin"), dir.file("ship.r16")});
  EXPECT_EQ(json.code, 1);
  ASSERT_EQ(lines(json.out).size(), 2u);
  // The objects keep the order of the arguments, so the first line belongs to junk.bin and carries
  // "error" where a picture would be described.
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(lines(json.out)[0])).object().contains("error"));

  const Outcome exported = convert(dir, {"export", dir.file("junk.bin"), dir.file("ship.r16"), "-o", dir.file("out")});
  EXPECT_EQ(exported.code, 1);
  EXPECT_TRUE(fs::exists(dir.file("out/ship.r16.page0.png")));

  // Covers a missing command, an unknown one, missing operands, a missing output, a bad number, an
  // unknown option and an option without its value. Each gives 2 and the usage text.
  const std::vector<std::vector<std::string>> usage_errors = {
      {}, {"paint"}, {"info"}, {"export", dir.file("ship.r16")}, {"export", dir.file("ship.r16"), "-o", dir.file("o"), "-j", "0"},
      {"info", "--colour", dir.file("ship.r16")}, {"export", "-o"}};
  for (const auto& args : usage_errors) {
    const Outcome u = convert(dir, args);
    EXPECT_EQ(u.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(u.err.find("Usage:"), std::string::npos);
  }
  // Asked for in so many words, the help is a success, whereas an empty command line prints the
  // usage as an error.
  EXPECT_EQ(convert(dir, {"help"}).code, 0);
}

TEST_F(Convert, AWorkerThatDiesCostsOnlyItsPicture) {
  // The fifth byte is chosen by the first letter of the name: C for crash, K for killed and G for
  // the rest, which export normally.
  for (const char* name : {"a", "b", "crash", "d", "killed", "e"})
    put(dir.file(std::string(name) + ".odd"), {'O', 'D', 'D', '!', uint8_t(name[0] == 'c' ? 'C' : name[0] == 'k' ? 'K' : 'G')});
  // Two workers take six pictures, and two of the six bring a worker down. The pictures still to
  // come must be done all the same, so the loss of both workers may not end the run.
  const Outcome run = convert(dir, {"export", dir.file("a.odd"), dir.file("b.odd"), dir.file("crash.odd"), dir.file("d.odd"),
                                    dir.file("killed.odd"), dir.file("e.odd"), "--formats", ODD_FORMATS, "-o",
                                    dir.file("out"), "-j", "2"});
  EXPECT_EQ(run.code, 1);
  // A fault is named by its signal; a worker killed from outside is not the plug-in's crash.
  EXPECT_NE(run.err.find(dir.file("crash.odd") + ": the plug-in crashed on this picture (SIGABRT)\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(dir.file("killed.odd") + ": the worker exporting it was killed by SIGKILL\n"), std::string::npos)
      << run.err;
  // The good pictures before, between and after the failing ones must all be complete, down to a
  // pixel of the expected grey.
  for (const char* name : {"a", "b", "d", "e"})
    EXPECT_EQ(png(dir.file(std::string("out/") + name + ".odd.page0.png")).pixel(1, 1), qRgb(0x80, 0x80, 0x80)) << name;
  EXPECT_NE(run.out.find("Exported 4 of 6 pictures"), std::string::npos) << run.out;

  // A lone picture is exported without a worker; its crash (an abort, a fault) is named all the
  // same. A sanitizer's report may follow the line.
  put(dir.file("fault.odd"), {'O', 'D', 'D', '!', 'F'});
  for (const auto& [name, signal] : {std::pair{"crash.odd", "SIGABRT"}, std::pair{"fault.odd", "SIGSEGV"}}) {
    // With one picture and no worker, the crash hits the process that prints the message, so the
    // line has to come out while that process is failing.
    const Outcome alone = convert(dir, {"export", dir.file(name), "--formats", ODD_FORMATS, "-o", dir.file("alone")});
    EXPECT_EQ(alone.code, 1) << name;
    // Compares the start of standard error only, since more text may come after the line.
    EXPECT_EQ(alone.err.rfind("kestel-convert: " + dir.file(name) + ": the plug-in crashed on this picture (" + signal + ")\n", 0), 0u)
        << alone.err;
  }
}

TEST_F(Convert, ARowThePluginCannotDeliverFailsItsPage) {
  put(dir.file("rows.odd"), {'O', 'D', 'D', '!', 'L'});
  const Outcome run = convert(dir, {"export", dir.file("rows.odd"), "--formats", ODD_FORMATS, "-o", dir.file("out")});
  EXPECT_EQ(run.code, 1);
  // The whole of standard error is compared: one line naming the file, the page and the row, and
  // nothing else.
  EXPECT_EQ(run.err, "kestel-convert: " + dir.file("rows.odd") + ": page 0: row 1 cannot be read (is the file cut short?)\n");
  // Row 0 could be read before row 1 failed, yet no half-written PNG may remain.
  EXPECT_FALSE(fs::exists(dir.file("out/rows.odd.page0.png")));
}

TEST_F(Convert, APageThePluginCannotOpenIsReported) {
  put(dir.file("short.odd"), {'O', 'D', 'D', '!', 'P'});
  const Outcome info = convert(dir, {"info", dir.file("short.odd"), "--formats", ODD_FORMATS});
  EXPECT_EQ(info.code, 1);
  // The picture counts three pages but only page 0 opens. Info prints what it had found out so
  // far, and the error follows as the last line of the block instead of replacing it.
  EXPECT_NE(info.out.find("  pages    3\n  bits     24\n  key      none\n  page 0   2x2, displacement 0,0\n"
                          "  error    page 1 cannot be opened\n"), std::string::npos) << info.out;
  const Outcome json = convert(dir, {"info", "--json", dir.file("short.odd"), "--formats", ODD_FORMATS});
  EXPECT_EQ(json.code, 1);
  EXPECT_NE(json.out.find("\"error\":\"page 1 cannot be opened\""), std::string::npos) << json.out;
  const Outcome exported = convert(dir, {"export", dir.file("short.odd"), "--formats", ODD_FORMATS, "-o", dir.file("out")});
  EXPECT_EQ(exported.code, 1);
  EXPECT_NE(exported.err.find("page 1 cannot be opened"), std::string::npos) << exported.err;
  // Page 0 comes before the bad page and is kept, although the picture as a whole is reported as
  // failed.
  EXPECT_TRUE(fs::exists(dir.file("out/short.odd.page0.png")));
}

// A picture its plug-in recognises but refuses is told apart from one no plug-in takes, and
// leaves nothing behind for the next picture of the run.
TEST_F(Convert, APictureThePluginRefusesIsReportedAndTheNextOpens) {
  // The refused picture is given first, so that anything it left behind would disturb the opening
  // of b.odd.
  put(dir.file("a.odd"), {'O', 'D', 'D', '!', 'R'});
  put(dir.file("b.odd"), {'O', 'D', 'D', '!', 'G'});
  for (const char* command : {"info", "export"}) {
    std::vector<std::string> args = {command, dir.file("a.odd"), dir.file("b.odd"), "--formats", ODD_FORMATS};
    // Export needs an output folder and info would refuse the option, so the first letter of the
    // command decides.
    if (command[0] == 'e') args.insert(args.end(), {"-o", dir.file("out")});
    const Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, 1) << command;
    // Both streams are searched together, which leaves open on which of them each command reports
    // the failure.
    EXPECT_NE((run.out + run.err).find(dir.file("a.odd") + ": the plug-in cannot open this picture"), std::string::npos)
        << command << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("no plug-in takes"), std::string::npos) << command;
    if (command[0] == 'i')
      EXPECT_NE(run.out.find(dir.file("b.odd") + "\n  plug-in  odd_plugin"), std::string::npos) << run.out;
    else
      EXPECT_TRUE(fs::exists(dir.file("out/b.odd.page0.png")));
  }
}

TEST_F(Convert, RealFilesExportEveryPageTheyCount) {
  // Runs only where the environment names a folder of real files; elsewhere the test is skipped
  // and does not count as a failure.
  const char* corpus = std::getenv("KESTEL_CORPUS");
  if (!corpus || !fs::is_directory(corpus)) GTEST_SKIP() << "no corpus of real files";
  std::vector<std::string> folders;
  // Takes the subfolders that are there, so a partial corpus will do.
  for (const char* sub : {"sti", "frm", "slf", "wad"})
    if (fs::is_directory(fs::path(corpus) / sub)) folders.push_back((fs::path(corpus) / sub).string());
  if (folders.empty()) GTEST_SKIP() << "no pictures in the corpus";

  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), folders.begin(), folders.end());
  const Outcome info = convert(dir, args);
  ASSERT_EQ(info.code, 0) << info.err;
  size_t pages = 0, pictures = 0;
  for (const std::string& line : lines(info.out)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    // Objects without a page count do not describe a picture and are passed over.
    if (!o.contains("pageCount")) continue;
    ++pictures;
    pages += size_t(o["pageCount"].toInt());
    EXPECT_EQ(o["pages"].toArray().size(), o["pageCount"].toInt()) << line;
  }
  // Without this, a corpus in which nothing was recognised would pass, with 0 files equal to 0
  // pages.
  ASSERT_GT(pictures, 0u);

  // The whole command is built anew with the same folders, so that both runs see the same
  // pictures.
  args = {"export", "-o", dir.file("out"), "-j", "4"};
  args.insert(args.end(), folders.begin(), folders.end());
  const Outcome exported = convert(dir, args);
  EXPECT_EQ(exported.code, 0) << exported.err;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("out")))
    files += e.is_regular_file() && e.path().extension() == ".png";
  // Adds up only if each page that info counted has become one PNG; the lists written beside the
  // pages are left out by their extension.
  EXPECT_EQ(files, pages);
}

TEST_F(Convert, SampleGeneratorWritesEveryFormatAndArchives) {
  // The samples come from a separate program, so the test also shows that the two programs agree
  // on the formats.
  const Outcome made = run_program(dir, "kestel-samples", {dir.file("demo")});
  ASSERT_EQ(made.code, 0) << made.err;
  const Outcome info = convert(dir, {"info", "--json", dir.file("demo")});
  ASSERT_EQ(info.code, 0) << info.err;
  std::set<std::string> formats, archives;
  for (const std::string& line : lines(info.out)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    // The bit depth is part of the name because STI comes in two kinds, 8 and 16 bits, that must
    // both be present.
    if (o.contains("pageCount")) formats.insert(o["format"].toString().toStdString() + "/" + std::to_string(o["bits"].toInt()));
    // An archive is described by an object of its own with counts of its members: at least two
    // pictures and exactly one other file in each demo archive.
    if (o.contains("members")) {
      archives.insert(fs::path(o["archive"].toString().toStdString()).filename().string());
      EXPECT_GE(o["pictures"].toInt(), 2);
      EXPECT_EQ(o["others"].toInt(), 1);
    }
  }
  // Compared as whole sets, so a format that turns up unexpectedly fails the test just as a
  // missing one does.
  EXPECT_EQ(formats, (std::set<std::string>{"Doom picture/8", "Shadow Watch/24", "Gangsters sprite/8", "Fallout RIX/8", "Fallout FMT/8",
                                            "STI/8", "STI/16"}));
  EXPECT_EQ(archives, (std::set<std::string>{"demo.wad", "demo.pak", "demo.slf"}));
  const Outcome exported = convert(dir, {"export", dir.file("demo"), "-o", dir.file("png"), "-j", "3"});
  EXPECT_EQ(exported.code, 0) << exported.err;
  // An archive met in a folder is entered too: its name and the member's path become folders below
  // the output, and the page name follows.
  EXPECT_TRUE(fs::exists(dir.file("png/demo.slf/ANIMS/ANIM.STI.page3.png")));
}

}  // namespace

namespace {

// Two directions of four frames with shifts and steps; each frame is index 1 with its foot mark
// (index 2) at its bottom-centre pixel, where the game puts the object's point.
std::vector<uint8_t> two_direction_frm() {
  kestel::test::FrmHeader header;
  header.fps = 12;
  header.per_direction = 4;
  // There is a slot for each of six directions; only the first two are used, and their shifts
  // differ in sign so that a mix-up of the two shows.
  header.shift_x = {3, -5, 0, 0, 0, 0};
  header.shift_y = {-2, 7, 0, 0, 0, 0};
  const int sizes[8][2] = {{4, 3}, {5, 3}, {4, 2}, {6, 6}, {3, 1}, {4, 4}, {7, 2}, {1, 1}};
  // Steps add up within a direction: the third frame stands at 0 + 2 - 1 = 1 in x and 0 - 1 + 4 =
  // 3 in y, before the direction's shift is added.
  const int steps[8][2] = {{0, 0}, {2, -1}, {-1, 4}, {10, -3}, {1, 1}, {-2, 0}, {0, -5}, {3, 3}};
  std::vector<kestel::test::FrmFrame> frames;
  for (int i = 0; i < 8; ++i) {
    const int w = sizes[i][0], h = sizes[i][1];
    std::vector<uint8_t> pixels(size_t(w * h), 1);
    // The last row begins at (h - 1) * w, and w / 2 is its middle: in the 4x3 frame that is 2 * 4
    // + 2 = 10. In the 1x1 frame the mark is the whole picture.
    pixels[size_t((h - 1) * w + w / 2)] = 2;
    frames.push_back({uint16_t(w), uint16_t(h), pixels, {}, int16_t(steps[i][0]), int16_t(steps[i][1])});
  }
  return kestel::test::frm_file(frames, 4, header);
}

}  // namespace

// An FRM's frames as the game places them: info gives each frame's displacement; --anim writes
// one animation a direction at the header's speed, whose every frame keeps the foot mark on the
// point the game puts it (read back with Pillow, the expected places worked out from the
// header and the steps here, in Python); --sheet puts each direction in its own row.
TEST_F(Convert, FrmDirectionsAnimateAsTheGamePlacesThem) {
  if (run_program(dir, "/usr/bin/python3", {"-c", "import PIL"}).code != 0) GTEST_SKIP() << "no Pillow";
  put(dir.file("walk.frm"), two_direction_frm());
  const Outcome info = convert(dir, {"info", "--json", dir.file("walk.frm")});
  ASSERT_EQ(info.code, 0) << info.err;
  // Info's output is saved so that the script can compare the program's displacements with its
  // own.
  put(dir.file("info.json"), kestel::samples::Bytes(info.out.begin(), info.out.end()));
  // No --fps is given, so the speed has to come from the header: 12 frames a second, about 83.3 ms
  // each.
  ASSERT_EQ(convert(dir, {"export", dir.file("walk.frm"), "-o", dir.file("anim"), "--anim", "apng"}).code, 0);
  const Outcome sheet = convert(dir, {"export", dir.file("walk.frm"), "-o", dir.file("sheet"), "--sheet", "--padding=1"});
  ASSERT_EQ(sheet.code, 0) << sheet.err;
  // Two directions give two files, dir0 and dir1, in place of the single name used for a picture
  // without directions.
  EXPECT_FALSE(fs::exists(dir.file("anim/walk.frm.anim.png")));
  const std::string script = dir.file("frm.py");
  {
    std::ofstream py(script);
    // Works out each frame's corner from the file's own bytes: shift plus steps so far, less half
    // the width and the height minus one. Frame 0, 4x3, lies at 3 - 2 = 1 and -2 - 2 = -4; frame
    // 1, 5x3, at 3 + 2 - 2 = 3 and -2 - 1 - 2 = -5. The sum starts again with each direction. The
    // second sheet row begins at 7, the tallest frame's 6 and the padding.
    py << "import json, struct, sys\n"
          "from PIL import Image\n"
          "d = sys.argv[1]\n"
          "data = open(d + '/walk.frm', 'rb').read()\n"
          "per = struct.unpack('>H', data[8:10])[0]\n"
          "sx, sy = struct.unpack('>6h', data[10:22]), struct.unpack('>6h', data[22:34])\n"
          "frames, at = [], 62\n"
          "while at < len(data):\n"
          "    w, h, n, ox, oy = struct.unpack('>HHIhh', data[at:at + 12])\n"
          "    frames.append((w, h, ox, oy)); at += 12 + n\n"
          "places = []  # the frame's top-left corner relative to the object's point\n"
          "for k, (w, h, ox, oy) in enumerate(frames):\n"
          "    dr = k // per\n"
          "    if k % per == 0: cx, cy = 0, 0\n"
          "    cx, cy = cx + ox, cy + oy\n"
          "    places.append((dr, sx[dr] + cx - w // 2, sy[dr] + cy - (h - 1)))\n"
          "pages = json.loads(open(d + '/info.json').read())['pages']\n"
          "assert [(p['dispX'], p['dispY']) for p in pages] == [p[1:] for p in places], pages\n"
          "for dr in (0, 1):\n"
          "    mine = [(k, p) for k, p in enumerate(places) if p[0] == dr]\n"
          "    left = min(p[1] for k, p in mine); top = min(p[2] for k, p in mine)\n"
          "    anim = Image.open(d + '/anim/walk.frm.dir%d.anim.png' % dr)\n"
          "    assert anim.n_frames == 4 and abs(anim.info['duration'] - 1000 / 12) < 1, anim.info\n"
          "    for i, (k, p) in enumerate(mine):\n"
          "        anim.seek(i)\n"
          "        f = anim.convert('RGBA')\n"
          "        w, h = frames[k][:2]\n"
          "        foot = (sx[dr] + sum(fr[2] for fr in frames[dr * per:k + 1]) - left,\n"
          "                sy[dr] + sum(fr[3] for fr in frames[dr * per:k + 1]) - top)\n"
          "        # index 2 of the built-in palette: 55 * 4 in each component\n"
          "        marks = [(x, y) for y in range(f.size[1]) for x in range(f.size[0])\n"
          "                 if f.getpixel((x, y)) == (220, 220, 220, 255)]\n"
          "        assert marks == [foot], (dr, i, marks, foot)\n"
          "atlas = json.loads(open(d + '/sheet/walk.frm.sheet.json').read())['frames']\n"
          "rows = [a['frame']['y'] for a in atlas]\n"
          "assert rows == [0] * 4 + [7] * 4, rows\n"
          "assert [a['direction'] for a in atlas] == [0] * 4 + [1] * 4\n"
          "for a, (w, h, ox, oy), p in zip(atlas, frames, places):\n"
          "    # the object's point within the frame, as a fraction of it\n"
          "    assert abs(a['pivot']['x'] + p[1] / w) < 1e-5 and abs(a['pivot']['y'] + p[2] / h) < 1e-5, a\n"
          "print('ok')\n";
  }
  const Outcome python = run_program(dir, "/usr/bin/python3", {script, dir.path()});
  EXPECT_EQ(python.code, 0) << python.err;
  // The script prints this as its last act, so an early end without an error would be noticed as
  // well.
  EXPECT_EQ(python.out, "ok\n");
}

// new frm, then import of PNGs in the colours of the palette beside it, with their
// displacements: an independent reader of the layout (Python, here) finds every frame's
// indices (0 where the image is transparent), the header's speed and directions, and each
// frame drawn where its displacement says, as the game places frames (bottom-centred, the
// direction's shift, the steps of the frames so far). delete takes a frame out and keeps the
// others' places.
TEST_F(Convert, NewFrmTakesFramesAtTheirDisplacements) {
  if (run_program(dir, "/usr/bin/python3", {"-c", "import PIL"}).code != 0) GTEST_SKIP() << "no Pillow";
  const std::string script = dir.file("frm.py");
  {
    std::ofstream py(script);
    // The 256 palette entries are all different, so a colour leads back to one index: entry 130 is
    // 2, 42, 61 and appears in the image as 8, 168, 244. The fixed seed makes each run use the
    // same frames. Since steps add up, deleting page 1 of the one-direction file must change the
    // step of the frame after it, or the later frames would move.
    py << "import json, random, struct, subprocess, sys\n"
          "from PIL import Image\n"
          "convert, d = sys.argv[1], sys.argv[2]\n"
          "def run(*args):\n"
          "    r = subprocess.run([convert] + list(args), capture_output=True, text=True)\n"
          "    assert r.returncode == 0, (args, r.stderr)\n"
          "    return r.stdout\n"
          "pal = bytes(c for i in range(256) for c in (i & 63, (i >> 6) * 21, 63 - (i & 63)))\n"
          "random.seed(5)\n"
          "def frames(n):\n"
          "    out = []\n"
          "    for k in range(n):\n"
          "        w, h = random.randint(1, 9), random.randint(1, 7)\n"
          "        idx = [random.choice([0, 0] + list(range(1, 256))) for _ in range(w * h)]\n"
          "        disp = (random.randint(-40, 40), random.randint(-60, 10))\n"
          "        out.append((w, h, idx, disp))\n"
          "    return out\n"
          "def read(path):\n"
          "    b = open(path, 'rb').read()\n"
          "    version, fps, action, per = struct.unpack('>IHHH', b[:10])\n"
          "    sx, sy, off = struct.unpack('>6h', b[10:22]), struct.unpack('>6h', b[22:34]), struct.unpack('>6I', b[34:58])\n"
          "    assert version == 4 and struct.unpack('>I', b[58:62])[0] == len(b) - 62\n"
          "    blocks = [dr for dr in range(6) if dr == 0 or off[dr] != off[dr - 1]]\n"
          "    got, at, k = [], 62, 0\n"
          "    while at < len(b):\n"
          "        w, h, n, ox, oy = struct.unpack('>HHIhh', b[at:at + 12])\n"
          "        assert n == w * h\n"
          "        dr = blocks[min(k // per, len(blocks) - 1)]\n"
          "        if k % per == 0: assert off[dr] == at - 62; cx, cy = 0, 0\n"
          "        cx, cy = cx + ox, cy + oy\n"
          "        got.append((w, h, list(b[at + 12:at + 12 + n]), (sx[dr] + cx - w // 2, sy[dr] + cy - (h - 1))))\n"
          "        at += 12 + n; k += 1\n"
          "    return fps, len(blocks), got\n"
          "for directions, count, fps in ((1, 5, 12), (6, 12, 8)):\n"
          "    frm = '%s/walk%d.frm' % (d, directions)\n"
          "    open(frm[:-3] + 'pal', 'wb').write(pal)\n"
          "    run('new', 'frm', '-o', frm, '--fps', str(fps), '--directions', str(directions))\n"
          "    want = frames(count)\n"
          "    for k, (w, h, idx, disp) in enumerate(want):\n"
          "        im = Image.new('RGBA', (w, h))\n"
          "        im.putdata([(0, 0, 0, 0) if i == 0 else (pal[3 * i] * 4, pal[3 * i + 1] * 4, pal[3 * i + 2] * 4, 255) for i in idx])\n"
          "        png = '%s/f%d_%d.png' % (d, directions, k)\n"
          "        im.save(png)\n"
          "        run('import', frm, png, '--disp', '%d,%d' % disp, '-o', frm, '--force')\n"
          "    assert read(frm) == (fps, directions, want), (read(frm), want)\n"
          "    pages = json.loads(run('info', '--json', frm))['pages']\n"
          "    assert [(p['dispX'], p['dispY']) for p in pages] == [f[3] for f in want]\n"
          "    run('delete', frm, '--page', '1', '-o', frm, '--force')\n"
          "    assert read(frm) == (fps, directions, want[:1] + want[2:]), read(frm)\n"
          "# Visible black stays visible beside transparent pixels (the new picture's key is black).\n"
          "frm = d + '/black.frm'\n"
          "run('new', 'frm', '-o', frm)\n"
          "im = Image.new('RGBA', (2, 1)); im.putdata([(0, 0, 0, 255), (0, 0, 0, 0)]); im.save(d + '/black.png')\n"
          "run('import', frm, d + '/black.png', '-o', frm, '--force')\n"
          "idx = read(frm)[2][0][2]\n"
          "assert idx[0] != 0 and idx[1] == 0, idx\n"
          "print('ok')\n";
  }
  // The script starts the program itself, once for each frame and edit, so it is given the
  // program's path along with the folder to work in.
  const Outcome python = run_program(dir, "/usr/bin/python3", {script, bin_dir() + "/kestel-convert", dir.path()});
  EXPECT_EQ(python.code, 0) << python.err;
  EXPECT_EQ(python.out, "ok\n");
}
