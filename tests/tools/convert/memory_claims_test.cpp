// Small files that claim huge pages: kestel-convert refuses them, or does the work, without
// its own peak memory (from the kernel's count of the finished process) passing 200 MB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstring>

#include "host/picture/page_render.h"
#include "host/picture/picture_file.h"
#include "testing/fixtures/doom.h"
#include "tool_runner.h"

namespace {

using kestel::samples::Bytes;

constexpr long kPeakLimitKb = 200 * 1024;

struct Measured {
  int code = -1;
  long peak_kb = 0;  // the process's own peak resident set
  double cpu_seconds = 0;  // user and system time of the process
  std::string err;
};

Measured measure(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string exe = bin_dir() + "/kestel-convert";
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err = dir.file(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Measured m;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_kb = usage.ru_maxrss;
    m.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  posix_spawn_file_actions_destroy(&actions);
  m.err = slurp(err);
  return m;
}

void put16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// An 8-bit STI whose page records all point at the start of data: header, palette, table.
Bytes sti8(const std::vector<std::pair<int, int>>& pages, const Bytes& data) {
  Bytes b(64 + 768 + 16 * pages.size(), 0);
  std::memcpy(b.data(), "STCI", 4);
  b[16] = 40;
  put16(b, 28, int(pages.size()));
  for (size_t i = 0; i < pages.size(); ++i) {
    put16(b, 832 + 16 * i + 12, pages[i].second);
    put16(b, 832 + 16 * i + 14, pages[i].first);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A 16-bit STI: the header and the pixel words that follow it.
Bytes sti16(int width, int height, size_t pixel_bytes) {
  Bytes b(64 + pixel_bytes, 0);
  std::memcpy(b.data(), "STCI", 4);
  b[16] = 4;
  put16(b, 20, height);
  put16(b, 22, width);
  return b;
}

TEST(MemoryClaims, SmallFilesClaimingHugePagesStayUnder200Megabytes) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> args;  // after the file
  };
  // Many one-pixel frames, as many as a 1 MB file holds; the frames are indexed once, so info
  // stays linear in them.
  std::vector<kestel::samples::IndexedFrame> frames(76918, kestel::samples::IndexedFrame{1, 1, {7}});
  // Pages a sheet would place side by side: each claim is backed (250 rows of 259 skip bytes
  // that all pages share), the sheet of them all is not.
  const std::vector<std::pair<int, int>> wide(200, {32767, 250});
  // Doom pictures of 64 KB: one claiming 32767 x 32767, and the largest claim of empty columns
  // that so many bytes back.
  Bytes doom_huge(65536, 0);
  put16(doom_huge, 0, 32767);
  put16(doom_huge, 2, 32767);
  Bytes doom_claim = kestel::test::doom_patch(4096, 3937, 0, 0, std::vector<kestel::test::DoomColumn>(4096));
  doom_claim.resize(65536);
  const Case cases[] = {
      // The largest claims, and claims just small enough for a page bitmap to be allowed.
      {"claim848.sti", sti8({{32767, 32767}}, {}), {"export", "-o", dir.file("out848")}},
      {"claim66.sti", sti16(32767, 32767, 2), {"export", "-o", dir.file("out66")}},
      {"bitmap848.sti", sti8({{16000, 16000}}, {}), {"export", "-o", dir.file("bitmap848")}},
      {"bitmap66.sti", sti16(9000, 9000, 2), {"export", "-o", dir.file("bitmap66")}},
      {"sheet.sti", sti8(wide, Bytes(250 * 259, 0xFF)), {"export", "--sheet", "-o", dir.file("sheet")}},
      {"frames.frm", kestel::samples::frm(frames), {"info"}},
      {"huge.lmp", doom_huge, {"export", "-o", dir.file("doom_huge")}},
      {"claim.lmp", doom_claim, {"export", "-o", dir.file("doom_claim")}},
      // 40 pages of 3000 x 3000 sharing their rows of transparent runs (75 KB): an animation
      // keeps every page, so the pages together are bounded as a sheet of them is.
      {"anim.sti", sti8(std::vector<std::pair<int, int>>(40, {3000, 3000}), [] {
         Bytes row(23, uint8_t(0x80 | 127));
         row.push_back(uint8_t(0x80 | 79));
         row.push_back(0);
         Bytes rows;
         for (int y = 0; y < 3000; ++y) rows.insert(rows.end(), row.begin(), row.end());
         return rows;
       }()), {"export", "--anim", "apng", "-o", dir.file("anim")}},
  };
  for (const Case& c : cases) {
    put(dir.file(c.name), c.bytes);
    std::vector<std::string> args = {c.args[0], dir.file(c.name)};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Measured run = measure(dir, args);
    EXPECT_LT(run.code, 128) << c.name << " ended by a signal: " << run.err;
    if (std::string(c.name) == "anim.sti") {
      EXPECT_NE(run.err.find("no animation: the pages are too large together (more than 256 Mpixels)"), std::string::npos)
          << run.err;
    }
    EXPECT_LT(run.peak_kb, kPeakLimitKb) << c.name << " (" << c.bytes.size() << " bytes) peaked at "
                                          << run.peak_kb / 1024 << " MB";
  }
}

// An 8-bit STI of one page whose every pixel is transparent: runs of at most 127 per row.
Bytes clear_sti(int width, int height) {
  Bytes row;
  for (int left = width; left > 0; left -= 127) row.push_back(uint8_t(0x80 | std::min(left, 127)));
  row.push_back(0);
  Bytes data;
  for (int y = 0; y < height; ++y) data.insert(data.end(), row.begin(), row.end());
  Bytes b = sti8({{width, height}}, data);
  const uint32_t length = uint32_t(data.size());
  std::memcpy(b.data() + 832 + 4, &length, 4);
  b[24] = 0;
  b[25] = 1;  // 256 palette entries
  return b;
}

// File managers run the thumbnailer on every file a user downloads: a huge page is reduced or
// refused, a huge file is never read whole, each within 200 MB of the process's own peak, and
// those refused within a second of its own time.
TEST(MemoryClaims, TheThumbnailerStaysSmallOnHostileFiles) {
  TempDir dir;
  // 2.8 MB claiming 18900 x 18900 (the page, its image and an RGBA copy cost 2.1 GB before).
  put(dir.file("huge.sti"), clear_sti(18900, 18900));
  // Files of 1.5 GB (a picture's signature, then a hole) and 1 GB of nothing anyone reads.
  for (const auto& [name, size] : {std::pair{"hole.sti", int64_t(3) << 29}, std::pair{"video.sti", int64_t(1) << 30}}) {
    put(dir.file(name), name[0] == 'h' ? sti16(1, 1, 2) : Bytes(4096, 0x5A));
    ASSERT_EQ(truncate(dir.file(name).c_str(), off_t(size)), 0);
  }
  // Within the bounds: a 7000 x 7000 page (49 Mpixels) and a 16-bit file of 50 MB.
  put(dir.file("large.sti"), clear_sti(7000, 7000));
  put(dir.file("large16.sti"), sti16(5000, 5000, 5000 * 5000 * 2));
  struct Case {
    const char* name;
    int code;
    const char* why;  // in the message; "" for a thumbnail made
  } cases[] = {
      {"huge.sti", 1, "page 0 is too large for a thumbnail (18900x18900, at most 64 Mpixels)"},
      {"hole.sti", 1, "the file is too large for a thumbnail (1536 MB, at most 64)"},
      {"video.sti", 1, "no plug-in takes this file"},
      {"large.sti", 0, ""},
      {"large16.sti", 0, ""},
  };
  for (const Case& c : cases) {
    const Measured run = measure(dir, {"thumbnail", dir.file(c.name), dir.file(std::string(c.name) + ".png")});
    EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << ": " << run.err << " (" << run.code << ")";
    EXPECT_LT(run.peak_kb, kPeakLimitKb) << c.name << " peaked at " << run.peak_kb / 1024 << " MB";
    if (c.code != 0) {
      EXPECT_LT(run.cpu_seconds, 1.0) << c.name;
    }
  }
  const QImage made(QString::fromStdString(dir.file("large.sti.png")));
  EXPECT_EQ(made.size(), QSize(128, 128));
  EXPECT_EQ(qAlpha(made.convertToFormat(QImage::Format_ARGB32).pixel(64, 64)), 0);
}

// Each plug-in refuses a page whose rows its bytes cannot back, before the host allocates the
// page's bitmap; a file cut short still shows its page.
TEST(MemoryClaims, EveryPlugInRefusesPagesItsBytesCannotBack) {
  using namespace kestel::samples;
  const kestel::PicPlugins plugins(bin_dir() + "/Formats/");
  ASSERT_GE(plugins.count(), 5);
  const Palette64 palette{};
  struct Case {
    const char* name;
    Bytes bytes;
    bool shown;  // whether page 0 renders
  };
  const Bytes cut_rows(100 * 60, 9);  // 60 of 100 rows of a 100-pixel page
  const Case cases[] = {
      {"sti8.sti", sti8({{16000, 16000}}, {}), false},
      {"sti16.sti", sti16(9000, 9000, 2), false},
      {"r16.r16", r16(9000, 9000, {1}, {31, 0, 31}), false},
      {"rix.rix", rix(IndexedFrame{9000, 9000, {1}}, palette), false},
      {"frame.frm", frm({IndexedFrame{9000, 9000, {1}}}), false},
      {"sprite.spr", gangsters_sprite({IndexedFrame{9000, 9000, {1}}}), false},
      {"patch.lmp", kestel::test::doom_patch(4096, 4096, 0, 0, std::vector<kestel::test::DoomColumn>(4096)), false},
      {"cut.sti", sti16(100, 100, 100 * 60 * 2), true},
      {"cut.rix", rix(IndexedFrame{100, 100, cut_rows}, palette), true},
      {"cut.frm", frm({IndexedFrame{100, 100, cut_rows}}), true},
      {"cut.spr", gangsters_sprite({IndexedFrame{100, 100, cut_rows}}), true},
  };
  for (const Case& c : cases) {
    kestel::PictureFile picture(&plugins);
    ASSERT_TRUE(picture.openBytes(c.name, c.bytes.data(), int32_t(c.bytes.size())).ok()) << c.name;
    kestel::PageRenderer renderer;
    const kestel::PageBitmap bitmap = renderer.Render(picture, plugins, kestel::RenderOptions{});
    EXPECT_EQ(!bitmap.empty(), c.shown) << c.name;
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  EXPECT_LT(self.ru_maxrss, kPeakLimitKb) << "peaked at " << self.ru_maxrss / 1024 << " MB";
}

}  // namespace
