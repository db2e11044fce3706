// kestel-convert editing STI pictures without losing anything: the palette and indices of
// imported pages, palette files, the list of pages beside exported ones, application data in
// info, set and replace, and refusals that name the limit. The files are read back by hand
// from the layout here (and by ja2py in sti_round_trip_test.py).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>

#include "platform/bytes.h"
#include "testing/fixtures/sti.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using jagtest::Bytes;

kestel::ByteView view(const Bytes& f) { return kestel::ByteView(f.data(), f.size()); }

// Page p's indices as the game decodes them, 0 where a run skips; empty when the file does not
// hold the page.
std::vector<uint8_t> indices(const Bytes& f, int32_t p) {
  kestel::ByteView v = view(f);
  std::vector<uint8_t> out;
  if (!v.has(0, 832)) return out;
  const size_t count = size_t(v.i16le(28)), r = 832 + 16 * size_t(p);
  if (size_t(p) >= count || !v.has(r, 16)) return out;
  const size_t w = v.u16le(r + 14), h = v.u16le(r + 12);
  size_t at = 832 + 16 * count + v.u32le(r);
  for (size_t y = 0; y < h; ++y) {
    for (uint8_t c = 0; v.get_u8(at++, c) && c != 0;) {
      if (c & 0x80) {
        out.insert(out.end(), c & 0x7F, 0);
        continue;
      }
      for (uint8_t i = 0, index = 0; i < c && v.get_u8(at++, index); ++i) out.push_back(index);
    }
  }
  EXPECT_EQ(out.size(), w * h) << "page " << p;
  return out;
}

struct StiEdit : ::testing::Test {
  TempDir dir;
  std::string file(const std::string& name) { return dir.file(name); }

  Outcome ok(const std::vector<std::string>& args) {
    Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, 0) << run.err;
    return run;
  }
  void image(const std::string& name, const QImage& im) { ASSERT_TRUE(im.save(QString::fromStdString(file(name)), "PNG")); }
  static QImage filled(int w, int h, QRgb c) {
    QImage im(w, h, QImage::Format_ARGB32);
    im.fill(c);
    return im;
  }
};

// An exported page whose palette is the picture's comes back with its indices, also where two
// entries share a colour (the nearest search would take the higher one).
TEST_F(StiEdit, AnIndexedImageInThePicturesPaletteKeepsItsIndices) {
  Bytes pal = jagtest::ramp_palette();
  for (int k = 0; k < 3; ++k) pal[3 * 9 + k] = pal[3 * 5 + k];
  put(file("dup.sti"), jagtest::sti8(pal, {jagtest::Page{3, 1, 0, 0, {0x03, 5, 9, 200, 0x00}}}));
  ok({"export", file("dup.sti"), "-o", file("png")});
  ok({"import", file("dup.sti"), file("png/dup.sti.page0.png"), "-o", file("twice.sti")});
  const Bytes twice = bytes_of(file("twice.sti"));
  ASSERT_GE(twice.size(), 832u);
  EXPECT_EQ(indices(twice, 1), (std::vector<uint8_t>{5, 9, 200}));
  EXPECT_EQ(Bytes(twice.begin() + 64, twice.begin() + 832), pal) << "the palette stays";
}

// A picture without pages takes the palette given, in any of the forms; entry 0 is the key.
TEST_F(StiEdit, PaletteFilesInEveryForm) {
  std::string jasc = "JASC-PAL\r\n0100\r\n256\r\n", gimp = "GIMP Palette\nName: test\nColumns: 16\n#\n";
  Bytes raw;
  QImage indexed(1, 1, QImage::Format_Indexed8);
  QVector<QRgb> table;
  for (int i = 0; i < 256; ++i) {
    const int r = (i * 7) % 256, g = 255 - i, b = (i * 3) % 256;
    jasc += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\r\n";
    gimp += std::to_string(r) + " " + std::to_string(g) + "\t" + std::to_string(b) + "\tcolour " + std::to_string(i) + "\n";
    raw.insert(raw.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    table.push_back(qRgb(r, g, b));
  }
  indexed.setColorTable(table);
  indexed.fill(0);
  std::ofstream(file("game.pal"), std::ios::binary) << jasc;
  std::ofstream(file("game.gpl"), std::ios::binary) << gimp;
  put(file("game.act"), raw);
  image("palette.png", indexed);
  // Pixels of entries 1 and 2, and one no entry has, which takes its nearest and is reported.
  QImage page = filled(3, 1, qRgb(7, 254, 3));
  page.setPixel(1, 0, qRgb(14, 253, 6));
  page.setPixel(2, 0, qRgb(15, 250, 6));
  image("page.png", page);
  for (const char* given : {"game.pal", "game.gpl", "game.act", "palette.png"}) {
    SCOPED_TRACE(given);
    ok({"new", "sti8", "-o", file("p.sti"), "--force"});
    const Outcome run = ok({"import", file("p.sti"), file("page.png"), "--palette", file(given), "-o", file("p.sti"), "--force"});
    EXPECT_NE(run.err.find("page.png: 1 pixels are of colours the picture's palette lacks and took the nearest entry"),
              std::string::npos) << run.err;
    const Bytes f = bytes_of(file("p.sti"));
    ASSERT_GE(f.size(), 832u);
    EXPECT_EQ(Bytes(f.begin() + 64, f.begin() + 832), raw);
    EXPECT_EQ(indices(f, 0), (std::vector<uint8_t>{1, 2, 2}));
  }
  // Refused: a palette for a picture that has one through its pages, a file of no palette, and
  // more colours than an 8-bit picture holds.
  QImage many(16, 17, QImage::Format_ARGB32);
  for (int i = 0; i < 16 * 17; ++i) many.setPixel(i % 16, i / 16, qRgb(i % 256, i / 256 + 1, 1));
  image("many.png", many);
  ok({"new", "sti8", "-o", file("empty.sti")});
  struct Case { std::vector<std::string> args; std::string why; } cases[] = {
      {{"import", file("p.sti"), file("page.png"), "--palette", file("game.pal")},
       "the picture has pages and keeps their palette"},
      {{"import", file("empty.sti"), file("page.png"), "--palette", file("page.png")}, "the PNG has no palette"},
      {{"import", file("empty.sti"), file("many.png")}, "the images hold more than the 255 colours besides the key"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", file("refused.sti")});
    const Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, 1) << c.why;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file("refused.sti")));
  }
}

// Export lists the pages beside them; an image without grAb (a paint program's save) takes its
// displacement and application data from the list, one the list does not name takes --disp.
TEST_F(StiEdit, TheListBesideThePagesBringsDisplacementsBack) {
  put(file("anim.sti"), jagtest::sti8(jagtest::ramp_palette(),
                                      {jagtest::Page{1, 1, -5, 7, {0x01, 9, 0x00}}, jagtest::Page{1, 1, 300, -2, {0x01, 10, 0x00}}},
                                      40, jagtest::animation_records(1, 2)));
  ok({"export", file("anim.sti"), "-o", file("png"), "--layout", "folder"});
  std::ifstream in(file("png/anim.sti/anim.sti.json"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const QJsonObject list = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
  EXPECT_EQ(list["picture"].toString(), "anim.sti");
  EXPECT_EQ(list["key"].toArray(), (QJsonArray{1, 2, 3}));
  EXPECT_EQ(list["palette"].toArray().size(), 256);
  const QJsonArray pages = list["pages"].toArray();
  ASSERT_EQ(pages.size(), 2);
  EXPECT_EQ(pages[1].toObject()["file"].toString(), "1.png");
  EXPECT_EQ(pages[1].toObject()["dispX"].toInt(), 300);
  EXPECT_EQ(pages[0].toObject()["appData"].toString(), "01010101010101000202010101010101");
  // Saved again by Qt, which keeps no grAb chunk.
  for (const char* page : {"png/anim.sti/0.png", "png/anim.sti/1.png"})
    ASSERT_TRUE(png(file(page)).save(QString::fromStdString(file(page)), "PNG"));
  image("other.png", filled(2, 2, qRgb(9, 246, 4)));
  ok({"new", "sti8", "-o", file("back.sti")});
  ok({"import", file("back.sti"), file("png/anim.sti/0.png"), file("png/anim.sti/1.png"), file("other.png"), "--disp", "4,4",
      "-o", file("back.sti"), "--force"});
  const Bytes back = bytes_of(file("back.sti")), anim = bytes_of(file("anim.sti"));
  const Outcome info = ok({"info", file("back.sti")});
  EXPECT_NE(info.out.find("page 0   1x1, displacement -5,7\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("page 1   1x1, displacement 300,-2\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("page 2   2x2, displacement 4,4\n"), std::string::npos) << info.out;
  EXPECT_EQ(jagtest::app_record(back, 0), jagtest::app_record(anim, 0));
  EXPECT_EQ(jagtest::app_record(back, 1), jagtest::app_record(anim, 1));
  EXPECT_EQ(jagtest::app_record(back, 2), Bytes(16, 0));
}

// info shows each page's record and what the game reads of it; data of another size is said to
// be kept as it is, and stays so through an import.
TEST_F(StiEdit, InfoShowsApplicationData) {
  std::vector<jagtest::Page> six;
  for (uint8_t p = 0; p < 6; ++p) six.push_back(jagtest::Page{1, 1, 0, 0, {0x01, uint8_t(p + 1), 0x00}});
  put(file("anim.sti"), jagtest::sti8(jagtest::ramp_palette(), six, 40, jagtest::animation_records(2, 3)));
  const Outcome text = ok({"info", file("anim.sti")});
  EXPECT_NE(text.out.find("  app data 96 bytes, a record per page\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  page 3   1x1, displacement 0,0\n    app data 04040404040404000302040404040404: frames=3 "
                          "flags=2 current_frame=0 tiles=4 tile_index=1028 wall_orientation=4\n"),
            std::string::npos) << text.out;
  const Outcome json = ok({"info", "--json", file("anim.sti")});
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_EQ(o["appDataSize"].toInt(), 96);
  EXPECT_EQ(o["pages"].toArray()[3].toObject()["appFields"].toObject()["frames"].toInt(), 3);
  EXPECT_EQ(o["pages"].toArray()[4].toObject()["appFields"].toObject()["frames"].toInt(), 0);

  const Bytes odd = {1, 2, 3, 4, 5};
  put(file("odd.sti"), jagtest::sti8(jagtest::ramp_palette(), six, 40, odd));
  EXPECT_NE(ok({"info", file("odd.sti")}).out.find("  app data 5 bytes, not a record per page (kept as it is)\n"),
            std::string::npos);
  image("one.png", filled(1, 1, qRgb(9, 246, 4)));
  ok({"import", file("odd.sti"), file("one.png"), "--at", "2", "-o", file("odd2.sti")});
  const Bytes after = bytes_of(file("odd2.sti"));
  ASSERT_GT(after.size(), 832u);
  EXPECT_EQ(view(after).u32le(48), 5u);
  EXPECT_EQ(Bytes(after.end() - 5, after.end()), odd);
}

TEST_F(StiEdit, ANewSixteenBitPictureHasASixteenBitHeader) {
  image("rgb.png", filled(3, 2, qRgb(200, 100, 50)));
  ok({"new", "sti16", "-o", file("s.sti")});
  ok({"import", file("s.sti"), file("rgb.png"), "-o", file("s.sti"), "--force"});
  const Bytes f = bytes_of(file("s.sti"));
  ASSERT_GE(f.size(), 64u);
  kestel::ByteView v = view(f);
  EXPECT_EQ((std::vector<uint32_t>{v.u32le(24), v.u32le(28), v.u32le(32), v.u32le(36)}),
            (std::vector<uint32_t>{0xF800, 0x07E0, 0x001F, 0}));
  EXPECT_EQ((std::vector<int>{f[40], f[41], f[42], f[43], f[44]}), (std::vector<int>{5, 6, 5, 0, 16}));
  EXPECT_EQ(f.size(), 64u + 12u);
}

// set and replace change one page; what they refuse names the page, the option or the limit.
TEST_F(StiEdit, SetAndReplaceOnePage) {
  put(file("two.sti"), jagtest::sti8(jagtest::ramp_palette(),
                                     {jagtest::Page{1, 1, 1, 2, {0x01, 9, 0x00}}, jagtest::Page{2, 1, 3, 4, {0x02, 10, 11, 0x00}}},
                                     40, jagtest::animation_records(1, 2)));
  const Bytes two = bytes_of(file("two.sti"));
  ok({"set", file("two.sti"), "--page", "1", "--app-data", "000102030405060708090a0b0c0d0e0f", "-o", file("data.sti")});
  Bytes want = two;
  for (uint8_t i = 0; i < 16; ++i) want[want.size() - 16 + i] = i;
  EXPECT_EQ(bytes_of(file("data.sti")), want);

  image("wide.png", filled(3, 1, qRgba(0, 0, 0, 0)));
  ok({"replace", file("two.sti"), "--page", "0", file("wide.png"), "-o", file("rep.sti")});
  const Bytes rep = bytes_of(file("rep.sti"));
  ASSERT_GT(rep.size(), 864u);
  EXPECT_EQ(indices(rep, 0), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(view(rep).i16le(832 + 8), 1);
  EXPECT_EQ(view(rep).i16le(832 + 10), 2);
  EXPECT_EQ(jagtest::app_record(rep, 0), jagtest::app_record(two, 0));
  EXPECT_EQ(indices(rep, 1), (std::vector<uint8_t>{10, 11}));
  ok({"replace", file("two.sti"), "--page", "1", file("wide.png"), "--disp", "-9,-9", "-o", file("moved.sti")});
  const Bytes moved = bytes_of(file("moved.sti"));
  ASSERT_GT(moved.size(), 864u);
  EXPECT_EQ(view(moved).i16le(832 + 16 + 8), -9);

  struct Case { std::vector<std::string> args; int code; std::string why; } cases[] = {
      {{"set", file("two.sti"), "--page", "2", "--disp", "0,0"}, 1, "there is no page 2 (the picture has 2 pages)"},
      {{"set", file("two.sti"), "--page", "0"}, 2, "set needs --disp X,Y or --app-data HEX"},
      {{"set", file("two.sti"), "--page", "0", "--disp", "0,40000"}, 1,
       "jagimg.so could not set the displacement: displacement 0,40000 is outside -32768 to 32767"},
      {{"set", file("two.sti"), "--page", "0", "--app-data", "0102"}, 1, "a page's application data is 16 bytes, not 2"},
      {{"replace", file("two.sti"), "--page", "5", file("wide.png")}, 1, "there is no page 5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", file("refused.sti")});
    const Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, c.code) << c.why;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file("refused.sti")));
  }
}

// The refusals of the writer name the limit that was met.
TEST_F(StiEdit, RefusalsNameTheLimit) {
  image("wide.png", filled(3000, 1, qRgb(9, 246, 4)));
  image("small.png", filled(1, 1, qRgb(9, 246, 4)));
  std::vector<jagtest::Page> full(32767, jagtest::Page{1, 1, 0, 0, {0x01, 9, 0x00}});
  put(file("full.sti"), jagtest::sti8(jagtest::ramp_palette(), full));
  put(file("one.sti"), jagtest::sti8(jagtest::ramp_palette(), {jagtest::Page{1, 1, 0, 0, {0x01, 9, 0x00}}}));
  struct Case { std::vector<std::string> args; std::string why; } cases[] = {
      {{"import", file("one.sti"), file("wide.png")}, "the encoder takes rows of at most 2730 pixels, not 3000"},
      {{"import", file("full.sti"), file("small.png")}, "an STI picture holds at most 32767 pages"},
      {{"import", file("one.sti"), file("small.png"), "--disp", "70000,0"}, "displacement 70000,0 is outside -32768 to 32767"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", file("refused.sti")});
    const Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, 1) << c.why;
    EXPECT_NE(run.err.find("jagimg.so could not insert the page: " + c.why), std::string::npos) << run.err;
  }
}

}  // namespace
