// The PNG files the converter writes hold the very pixels of the images the tools made before
// through Qt: every page of the samples and of the corpus is rendered here, made into the
// QImage the earlier writer built, and compared with the exported file as Qt reads it.
// 8-bit pages stay indexed with all 256 entries, the key entry (and only it) transparent.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tool_runner.h"
#include "tools/convert/convert.h"

namespace {

using namespace kestel;
namespace fs = std::filesystem;

// The earlier writer's image of a page, kept here as the reference.
QImage reference_image(const PageBitmap& bitmap, bool opaque) {
  const bool alpha = bitmap.hasKey && !opaque;
  if (bitmap.bits == 8) {
    QImage image(bitmap.width, bitmap.height, QImage::Format_Indexed8);
    QList<QRgb> table(KESTEL_PALETTE_ENTRIES);
    for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
      const PaletteEntry& p = bitmap.palette[size_t(i)];
      table[i] = qRgba(p.Red, p.Green, p.Blue, alpha && i == bitmap.backgroundIndex ? 0 : 255);
    }
    image.setColorTable(table);
    for (int32_t y = 0; y < bitmap.height; ++y) std::memcpy(image.scanLine(y), bitmap.row(y), size_t(bitmap.width));
    return image;
  }
  QImage image(bitmap.width, bitmap.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int32_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* src = bitmap.row(y);
    for (int32_t x = 0; x < bitmap.width; ++x, src += 3) {
      const uint32_t colour = uint32_t(src[2]) | uint32_t(src[1]) << 8 | uint32_t(src[0]) << 16;
      image.setPixel(x, y, qRgba(src[2], src[1], src[0], alpha && colour == bitmap.background ? 0 : 255));
    }
  }
  return image;
}

void expect_same(const QImage& want, const std::string& path) {
  const QImage got = ::png(path);
  ASSERT_FALSE(got.isNull()) << path;
  ASSERT_EQ(got.size(), want.size()) << path;
  if (want.format() == QImage::Format_Indexed8) {
    ASSERT_EQ(got.format(), QImage::Format_Indexed8) << path;
    EXPECT_EQ(got.colorTable(), want.colorTable()) << path;
    for (int y = 0; y < want.height(); ++y)
      ASSERT_EQ(std::memcmp(got.constScanLine(y), want.constScanLine(y), size_t(want.width())), 0) << path << " row " << y;
    return;
  }
  EXPECT_EQ(got.hasAlphaChannel(), want.hasAlphaChannel()) << path;
  const QImage a = got.convertToFormat(QImage::Format_ARGB32), b = want.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < b.height(); ++y)
    ASSERT_EQ(std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(b.width()) * 4), 0) << path << " row " << y;
}

TEST(PngOutput, PixelsEqualTheEarlierWriters) {
  TempDir dir;
  ASSERT_EQ(run_program(dir, "kestel-samples", {dir.file("in/samples")}).code, 0);
  std::vector<std::string> inputs = {dir.file("in")};
  const char* corpus = std::getenv("KESTEL_CORPUS");
  for (const char* sub : {"sti", "frm", "wad"})
    if (corpus && fs::is_directory(fs::path(corpus) / sub)) inputs.push_back((fs::path(corpus) / sub).string());

  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "--opaque" : "with alpha");
    // The key matters only where pictures have one; the samples have every kind.
    if (opaque) inputs.resize(1);
    const std::string out = dir.file(opaque ? "opaque" : "alpha");
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", out, "-j", "2"});
    if (opaque) args.push_back("--opaque");
    const Outcome run = ::convert(dir, args);
    ASSERT_EQ(run.code, 0) << run.err;

    const std::string bin = bin_dir();
    convert::Host host(bin + "/Formats/", {bin + "/resource.so"});
    size_t pages = 0, indexed = 0;
    convert::GatherOptions for_export;
    for_export.for_export = true;
    for (const std::string& input : inputs) {
      convert::Inputs found = convert::gather(host, {input}, for_export);
      for (const convert::Item& item : found.items) {
        if (item.kind != convert::Item::Kind::Picture) continue;
        convert::OpenedPicture picture;
        std::string error;
        ASSERT_TRUE(picture.open(host, found, item, error)) << item.display << ": " << error;
        for (int32_t page = 0; page < picture.info().PageCount; ++page) {
          PageBitmap bitmap;
          ASSERT_EQ(picture.session().render(page, bitmap, error), PageResult::Ok) << item.display << ": " << error;
          const std::string path =
              (fs::path(out) / convert::page_name({}, item, page, picture.info().PageCount)).string();
          expect_same(reference_image(bitmap, opaque), path);
          ++pages;
          indexed += bitmap.bits == 8;
        }
      }
    }
    EXPECT_GT(pages, 20u);
    EXPECT_GT(indexed, 0u);
    EXPECT_LT(indexed, pages) << "true-colour pages are compared too";
  }
}

}  // namespace

// The export prints nothing itself: its failures and its --verbose line reach the caller, which
// is what lets workers and main own standard error and output.
TEST(ExportReport, FailuresAndLinesGoToTheCaller) {
  TempDir dir;
  ASSERT_EQ(run_program(dir, "kestel-samples", {dir.file("in")}).code, 0);
  const std::string bin = bin_dir();
  convert::Host host(bin + "/Formats/", {});
  convert::GatherOptions for_export;
  for_export.for_export = true;
  convert::Inputs found = convert::gather(host, {dir.file("in/anim.sti")}, for_export);
  ASSERT_EQ(found.items.size(), 1u);
  convert::ExportOptions options;
  options.out_dir = dir.file("out");
  options.verbose = true;
  fs::create_directories(options.out_dir);  // main makes it before the export
  for (const bool again : {false, true}) {
    std::vector<convert::Failure> failures;
    std::vector<std::string> notes;
    const convert::Report report{[&](const convert::Failure& f) { failures.push_back(f); },
                                 [&](const std::string& line) { notes.push_back(line); }};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool ok = convert::export_picture(host, found, found.items[0], options, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ok, !again);
    if (!again) {
      for (const convert::Failure& f : failures) ADD_FAILURE() << f.what << ": " << f.why;
      EXPECT_EQ(notes, std::vector<std::string>{found.items[0].display + ": 4 pages\n"});
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].what, found.items[0].display);
      EXPECT_EQ(failures[0].why, convert::exists_text(dir.file("out/anim.sti.page0.png")));
      EXPECT_TRUE(notes.empty());
    }
  }
}
