// Faults found by running kestel-convert as modders do: outputs that two inputs share, a run
// stopped from outside, a picture a plug-in takes but cannot open.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "tool_runner.h"

namespace {

using namespace kestel::samples;
namespace fs = std::filesystem;

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// Processes of the group that still run (zombies waiting for their parent do not count).
int running_in_group(pid_t group) {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    count += pgrp == group && state != 'Z' && state != 'X';
  }
  return count;
}

Bytes sti_pages(TempDir& dir, const std::string& name, int pages, int shade) {
  const std::string path = dir.file(name);
  EXPECT_EQ(convert(dir, {"new", "sti8", "-o", path}).code, 0);
  std::vector<std::string> args = {"import", path};
  for (int k = 0; k < pages; ++k) {
    QImage image(6 + k, 5, QImage::Format_RGB32);
    image.fill(qRgb(shade, 40 * k + 20, 90));
    const std::string png = dir.file(name + std::to_string(k) + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(png)));
    args.push_back(png);
  }
  args.insert(args.end(), {"-o", path, "--force"});
  EXPECT_EQ(convert(dir, args).code, 0);
  return bytes_of(path);
}

struct Faults : ::testing::Test {
  TempDir dir;
};

// Two members of one name (common in WADs), and two files of one name in different folders:
// the later input is refused before anything is written, whatever the number of workers and
// with or without --force, so no output mixes the pages of both.
TEST_F(Faults, TwoInputsForTheSameOutputsAreRefusedBeforeWriting) {
  const Bytes two = sti_pages(dir, "two.sti", 2, 200), four = sti_pages(dir, "four.sti", 4, 60);
  put(dir.file("doom.wad"), wad({{"ANIM.STI", two}, {"ANIM.STI", four}}));
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  put(dir.file("a/x.sti"), four);
  put(dir.file("b/x.sti"), two);
  ASSERT_EQ(convert(dir, {"export", dir.file("two.sti"), "-o", dir.file("loose")}).code, 0);
  ASSERT_EQ(convert(dir, {"export", dir.file("four.sti"), "-o", dir.file("loose")}).code, 0);

  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string first_page0, kept_pages;  // what the first input wrote; the page only the refused one has
  } cases[] = {
      {{"export", dir.file("doom.wad"), "-j", "4"}, dir.file("doom.wad") + ":ANIM.STI: exports to the same files as an earlier member",
       "doom.wad/ANIM.STI.page0.png", "doom.wad/ANIM.STI.page3.png"},
      {{"export", dir.file("doom.wad"), "-j", "1", "--force"}, "exports to the same files as an earlier member",
       "doom.wad/ANIM.STI.page0.png", "doom.wad/ANIM.STI.page3.png"},
      {{"export", dir.file("b/x.sti"), dir.file("a/x.sti"), "--force", "-j", "2"},
       dir.file("a/x.sti") + ": exports to the same files as " + dir.file("b/x.sti"), "x.sti.page0.png", "x.sti.page3.png"},
      // Files met in folders are looked at only when they collide.
      {{"export", dir.file("b"), dir.file("a"), "-j", "3"}, dir.file("a/x.sti") + ": exports to the same files as " + dir.file("b/x.sti"),
       "x.sti.page0.png", "x.sti.page3.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    fs::remove_all(dir.file("out"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir.file("out")});
    const Outcome run = convert(dir, args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(slurp(dir.file("out/" + c.first_page0)), slurp(dir.file("loose/two.sti.page0.png")));
    EXPECT_FALSE(fs::exists(dir.file("out/" + c.kept_pages)));
    EXPECT_NE(run.out.find("Exported 1 of 1 pictures"), std::string::npos) << run.out;
  }
}

// An output that appears while the picture is being rendered (another run writing the same
// folder) is not overwritten: making the file is the step that decides, not a look beforehand.
TEST_F(Faults, AnOutputMadeDuringTheExportIsNotOverwritten) {
  put(dir.file("slow.odd"), {'O', 'D', 'D', '!', 'S'});
  fs::create_directories(dir.file("out"));
  const Started started = start_program(dir, "kestel-convert", {"export", dir.file("slow.odd"), "--formats", ODD_FORMATS,
                                                                "-o", dir.file("out"), "-j", "1"});
  ASSERT_GT(started.pid, 0);
  pause_ms(250);  // the page takes 600 ms to render
  put(dir.file("out/slow.odd.page0.png"), {'m', 'i', 'n', 'e'});
  const Outcome run = finish(started);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("slow.odd.page0.png exists; not overwritten"), std::string::npos) << run.err;
  EXPECT_EQ(slurp(dir.file("out/slow.odd.page0.png")), "mine");
}

// Under a shell's file size limit (ulimit -f) a file that reaches it fails to write, as on a
// full disk: the file is removed and named, the rest is done, instead of the run ending with
// SIGXFSZ and a cut file under the final name.
TEST_F(Faults, AFileSizeLimitFailsTheFileNotTheRun) {
  std::vector<uint16_t> noise;
  for (int i = 0; i < 64 * 64; ++i) noise.push_back(uint16_t(i * 7919 % 0x7FFF));
  put(dir.file("big.r16"), r16(64, 64, noise, {31, 0, 31}));
  put(dir.file("small.r16"), r16(1, 1, {5}, {31, 0, 31}));
  put(dir.file("maps.slf"), slf({{"BIG.BIN", Bytes(4096, 'b')}, {"SMALL.BIN", Bytes(10, 's')}}));
  const std::string bin = bin_dir() + "/kestel-convert";
  struct Case {
    std::string command, cut, whole;
  } cases[] = {
      {"export '" + dir.file("big.r16") + "' '" + dir.file("small.r16") + "' -j 1", "big.r16.page0.png",
       "small.r16.page0.png"},
      {"export '" + dir.file("big.r16") + "' '" + dir.file("small.r16") + "' -j 2", "big.r16.page0.png",
       "small.r16.page0.png"},
      {"extract --no-archive-folder '" + dir.file("maps.slf") + "'", "BIG.BIN", "SMALL.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(dir.file("out"));
    // 1 block: 512 bytes in sh's count (dash), 1024 in bash's; either way below the large files.
    const Outcome run = run_program(dir, "/bin/sh", {"-c", "ulimit -f 1; exec '" + bin + "' " + c.command + " -o '" +
                                                               dir.file("out") + "'"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(c.cut + ": it cannot be written: File too large\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot be written: it cannot"), std::string::npos) << "said twice: " << run.err;
    EXPECT_FALSE(fs::exists(dir.file("out/" + c.cut))) << "a cut file under its name";
    EXPECT_TRUE(fs::exists(dir.file("out/" + c.whole)));
    // The whole picture's list of pages beside it; none for the cut one.
    for (const auto& e : fs::recursive_directory_iterator(dir.file("out")))
      EXPECT_TRUE(e.is_directory() || e.path().filename() == c.whole || e.path().filename() == "small.r16.json" ||
                  e.path().filename() == "maps.slf.manifest")
          << e.path();
  }
}

// kill -TERM to the converter ends its workers too, instead of leaving them to finish the job.
TEST_F(Faults, WorkersEndWithTheirParent) {
  std::vector<std::string> args = {"export", "--formats", ODD_FORMATS, "-o", dir.file("out"), "-j", "4"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = dir.file("slow" + std::to_string(i) + ".odd");
    put(name, {'O', 'D', 'D', '!', 'S'});
    args.push_back(name);
  }
  const Started started = start_program(dir, "kestel-convert", args);
  ASSERT_GT(started.pid, 0);
  pause_ms(500);  // the whole job takes 2.4 s on four workers
  ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
  EXPECT_EQ(finish(started).code, 128 + SIGTERM);
  int left = -1;
  for (int wait = 0; wait < 20 && left != 0; ++wait) {
    left = running_in_group(started.pid);
    if (left) pause_ms(50);
  }
  EXPECT_EQ(left, 0) << "workers still running after their parent ended";
  size_t written = 0;
  if (fs::exists(dir.file("out")))
    for (const auto& e : fs::directory_iterator(dir.file("out"))) written += e.is_regular_file();
  EXPECT_LT(written, 16u);
}

// An R16 key's reported colour has red and blue swapped against what a key pixel decodes to.
// A visible pixel holding the reported colour stays visible; only skipped pixels are clear.
TEST_F(Faults, AnR16PixelOfTheReportedKeyColourStaysVisible) {
  // Key word 31: a key pixel would decode as blue; the key is reported as red (248,0,0).
  const uint16_t red = 31 << 10, key = 31, green = 31 << 5;
  put(dir.file("swap.r16"), r16(3, 1, {red, key, green}, {31, 0, 0}));
  struct Case {
    std::vector<std::string> extra;
    QRgb pixels[3];
  } cases[] = {{{}, {qRgb(248, 0, 0), qRgba(0, 0, 0, 0), qRgb(0, 248, 0)}},
               {{"--opaque"}, {qRgb(248, 0, 0), qRgb(248, 0, 0), qRgb(0, 248, 0)}},  // the key fill, as the viewer shows it
               {{"--sheet"}, {qRgb(248, 0, 0), qRgba(0, 0, 0, 0), qRgb(0, 248, 0)}}};
  for (const Case& c : cases) {
    fs::remove_all(dir.file("out"));
    std::vector<std::string> args = {"export", dir.file("swap.r16"), "-o", dir.file("out")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome run = convert(dir, args);
    ASSERT_EQ(run.code, 0) << run.err;
    const QImage image = png(dir.file(c.extra == std::vector<std::string>{"--sheet"} ? "out/swap.r16.sheet.png" : "out/swap.r16.page0.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 3);
    for (int x = 0; x < 3; ++x) {
      const QRgb got = image.pixel(x, 0), want = c.pixels[x];
      EXPECT_TRUE(qAlpha(want) == 0 ? qAlpha(got) == 0 : got == want)
          << (c.extra.empty() ? "" : c.extra[0]) << " pixel " << x << ": " << std::hex << got;
    }
  }
}

TEST_F(Faults, EditingAPictureThePluginTakesButCannotOpenSaysSo) {
  put(dir.file("refused.odd"), {'O', 'D', 'D', '!', 'R'});
  put(dir.file("junk.odd"), {'J', 'U', 'N', 'K', '!'});
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {{"refused.odd", "refused.odd: the plug-in cannot open this picture"},
               {"junk.odd", "junk.odd: no plug-in takes this file"}};
  for (const Case& c : cases) {
    const Outcome run = convert(dir, {"delete", dir.file(c.file), "--page", "0", "-o", dir.file("x"), "--formats", ODD_FORMATS});
    EXPECT_EQ(run.code, 1) << c.file;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("x")));
  }
}

}  // namespace
