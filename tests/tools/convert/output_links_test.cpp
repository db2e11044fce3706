// kestel-convert export into a folder that already holds links: outputs replace links at their
// names, folders on the way are never followed through a link, nothing outside changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>

#include "platform/link_cases.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using kestel::samples::Bytes;

Bytes tiny_r16() { return kestel::samples::r16(2, 1, {31, 31 << 5}, {31, 0, 31}); }

TEST(ConvertOutputs, ExportWithForceReplacesLinksAndNeverWritesThroughThem) {
  TempDir dir;
  const std::string suffix = ".r16.page0.png";
  link_cases::Planted planted(dir.path(), suffix);
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    fs::create_directories(fs::path(dir.file("in/" + std::string(c.output))).parent_path());
    put(dir.file("in/" + std::string(c.output) + ".r16"), tiny_r16());
  }
  const Outcome run = convert(dir, {"export", dir.file("in"), "-o", planted.out(), "--force"});
  EXPECT_EQ(run.code, 1) << "the outputs behind linked folders fail: " << run.err;
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    planted.expect_outcome(c, nullptr);
    const std::string output = planted.out() + "/" + c.output + suffix;
    if (c.written) {
      EXPECT_FALSE(png(output).isNull()) << c.name;
    } else {
      EXPECT_NE(run.err.find("a folder on its path is a symbolic link"), std::string::npos) << run.err;
    }
  }
}

TEST(ConvertOutputs, ExtractWithForceReplacesLinksAndNeverWritesThroughThem) {
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    TempDir dir;
    link_cases::Planted planted(dir.path());
    std::string name = c.output;
    std::replace(name.begin(), name.end(), '/', '\\');  // as the archive stores it
    put(dir.file("a.slf"), kestel::samples::slf({{name, {'m', 'e', 'm', 'b', 'e', 'r'}}}));
    const Outcome run = convert(dir, {"extract", dir.file("a.slf"), "-o", planted.out(), "--force", "--no-archive-folder"});
    EXPECT_EQ(run.code, c.written ? 0 : 1) << c.name << ": " << run.err;
    planted.expect_outcome(c, "member");
  }
}

// A saved picture (-o with --force) replaces only a regular file: a link is saved through to
// the file it points to, a FIFO or a device is refused and stays what it was.
TEST(ConvertOutputs, SavingWithForceOntoSpecialFiles) {
  TempDir dir;
  ASSERT_EQ(convert(dir, {"new", "sti8", "-o", dir.file("real.sti")}).code, 0);
  const std::string made = slurp(dir.file("real.sti"));
  put(dir.file("real.sti"), std::string("old"));
  ASSERT_EQ(symlink("real.sti", dir.file("link.sti").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::vector<std::string> refused = {"fifo"};
  if (mknod(dir.file("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back("device");

  EXPECT_EQ(convert(dir, {"new", "sti8", "-o", dir.file("link.sti"), "--force"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(dir.file("link.sti")));
  EXPECT_EQ(slurp(dir.file("real.sti")), made);
  for (const std::string& name : refused) {
    const Outcome run = convert(dir, {"new", "sti8", "-o", dir.file(name), "--force"});
    EXPECT_EQ(run.code, 1) << name;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    struct stat st{};
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
}

TEST(ConvertOutputs, ControlBytesInNamesAreShownEscaped) {
  TempDir dir;
  const Outcome run = convert(dir, {"info", dir.file("no\x1b[2Jsuch\nfile")});
  EXPECT_NE(run.err.find("no\\033[2Jsuch\\nfile"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

}  // namespace
