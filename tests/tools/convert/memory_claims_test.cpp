// Small files that claim huge pages: kestel-convert refuses them, or does the work, without
// its own peak memory (from the kernel's count of the finished process) passing 200 MB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
