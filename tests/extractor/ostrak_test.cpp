// End-to-end runs of the built Ostrak over archives written here, comparing standard output
// byte for byte and exit codes. Most cases run twice: with the real resource module (when it
// is built) reading a description of the test layout, and with a stand-in module.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "testing/dat_writer.h"
#include "files/save.h"
#include "plugin_api/kestel_archive.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "platform/process.h"
#ifndef _WIN32
#include "tests/platform/link_cases.h"
#endif
#include "testing/temp_dir.h"
#include "tests/support/os.h"

using namespace kestel;
namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int code = -1;
  std::string out;
};

// Without KESTEL_BIN the result is empty and Ostrak is looked for in the root directory, which the
// fixtures' existence checks then report together with the path they tried.
std::string bin_dir() {
  const char* bin = std::getenv("KESTEL_BIN");
  return bin ? bin : "";
}

std::string ostrak_path() { return bin_dir() + "/Ostrak" + kExecutableSuffix; }

std::string module_file(const std::string& stem) { return stem + library_suffix(); }

std::string fake_module(const std::string& name) { return module_file(std::string(FAKE_MODULES) + "/" + name); }

// What the console shows of an OEM name: the stored bytes where the system takes OEM text,
// else its UTF-8 form.
std::string shown(const std::string& oem, const std::string& utf8) { return kOemTextIsNative ? oem : utf8; }

// Puts the module at path beside a description of our own: a link to it, or a copy where
// links need privileges (Windows).
void place_module(const std::string& real, const std::string& path) {
#ifdef _WIN32
  // The last argument makes the copy fail if the target already exists, as symlink does on the
  // other systems. A failed assertion leaves only this helper; the caller carries on.
  ASSERT_TRUE(CopyFileA(real.c_str(), path.c_str(), TRUE)) << path;
#else
  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0) << path;
#endif
}

// Runs program in cwd with stdout captured; stderr goes to a file beside cwd. OSTRAK_OEMCP is
// unset unless env sets it. A console program on Windows writes CR LF: the texts are compared
// as lines.
Outcome run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const Env& env = {}, long fsize_limit = -1) {
  test::Outcome run = test::run_program(program, args, cwd, env, {"OSTRAK_OEMCP"}, fsize_limit);
#ifdef _WIN32
  EXPECT_LT(fsize_limit, 0) << "no file size limit for a child there";
  // Each pass erases one CR and searches again from the start, so the loop ends when no CR LF is
  // left. A CR that stands alone is kept and would show up as a difference.
  for (size_t at; (at = run.out.find("\r\n")) != std::string::npos;) run.out.erase(at, 1);
#endif
  return {run.code, run.out};
}

// A file that can't be read gives "<missing>" and not an empty string, so that a comparison with
// "" fails when an expected empty file was never written.
std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

bool write_text(const std::string& path, const std::string& text) {
  return write_file_replacing(path, text.data(), text.size());
}

// Every file and directory under root, relative, directories with a trailing '/'.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw: a root that can't be opened gives the end iterator and so
  // an empty list. Links to directories are not descended into, which is the iterator's default.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The generic form has '/' between the parts on every system, so one expected list serves them
    // all.
    std::string rel = fs::relative(it->path(), root).generic_string();
    out.push_back(it->is_directory() ? rel + "/" : rel);
  }
  // A directory is walked in no particular order. Sorting by bytes puts a folder right before its
  // contents, as in "a/", "a/b/", "a/b/one", and the expected lists have to be written in that
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

using Files = std::vector<std::string>;

// The test layout: "TARC", member count, 136-byte records (name 128, length, position), data.
struct Member {
  std::string name;
  std::string data;
  int64_t position = -1;  // -1: where the data is stored
  int64_t length = -1;    // -1: the data's length
};

constexpr size_t kRecord = 136;

std::string tarc(const std::vector<Member>& members, size_t pad_to = 0) {
  // The header and all records are laid down first as zeros and the data is appended behind them.
  // With three members the data starts at 8 + 3 * 136 = 416; contents of 5, 1 and 2 bytes then lie
  // at 416, 421 and 422.
  std::string out(8 + members.size() * kRecord, '\0');
  std::memcpy(out.data(), "TARC", 4);
  put_u32le(reinterpret_cast<uint8_t*>(out.data()) + 4, uint32_t(members.size()));
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    size_t at = 8 + i * kRecord;
    // At most 127 bytes are copied, so the name always ends in a zero byte within its field.
    std::memcpy(out.data() + at, m.name.data(), std::min<size_t>(m.name.size(), 127));
    // The pointer is taken afresh for each member, because appending data can move the string's
    // storage. The record has to be filled in before the append at the end of the loop.
    auto* rec = reinterpret_cast<uint8_t*>(out.data()) + at;
    put_u32le(rec + 128, uint32_t(m.length < 0 ? m.data.size() : m.length));
    // At this moment out.size() is where the member's data is about to go. Any negative position
    // selects it, not just -1, while an explicit one may lie anywhere up to 4294967295, in the
    // file or not.
    put_u32le(rec + 132, uint32_t(m.position < 0 ? out.size() : m.position));
    out += m.data;
  }
  // Padding only lengthens the archive; a pad_to below the natural size changes nothing.
  if (out.size() < pad_to) out.resize(pad_to, '\0');
  return out;
}

// Tells the real resource module how to read what tarc() writes. The widths have to add up to the
// same sizes: 4 + 4 for the header, 128 + 4 + 4 for a record.
const char kDescription[] =
    "; the test layout\n"
    "[TestArc]\n"
    "Header=I4C4\n"
    "HeaderPos=Top\n"
    "ID=54 41 52 43\n"
    "FatRecord=N128L4D4\n"
    "FatPos=Top\n";

const std::string kBanner = "\nTarnwick v0.3\n";
// Built from kBanner when the program starts. Objects in one source file are initialised in the
// order they are defined, so the banner has to stay above this, as kRule has to stay above
// kHeading.
const std::string kUsage = kBanner +
                           "Usage: Ostrak FmtPlugin Command ResFile < File | @FileList > [ResPath]\n"
                           "Command: l List\n"
                           "         e Extract\n"
                           "         x Extract with path\n"
                           "         d Delete ( " +
                           shown("\xa5\xe1\xab\xa8 \xaf\xae\xa4\xa4\xa5\xe0\xa6\xa8\xa2\xa0\xa5\xe2\xe1\xef fmt-"
                                 "\xac\xae\xa4\xe3\xab\xa5\xac",
                                 "если поддерживается fmt-модулем") +
                           " )\n";
const std::string kRule = std::string(79, '-') + "\n";
// The name column takes 1 + 4 + 54 = 59 characters, and size and position take 10 each. That makes
// 79, the length of the rule, and matches the padding in listing_line().
const std::string kHeading = "\n Name" + std::string(54, ' ') + "Size      Disp      \n" + kRule;

// chars is the width of the name on the screen, not its bytes: "ТИТУЛ.PCX" is 9 characters but 14
// bytes of UTF-8. A name of 58 characters or more gets no padding and pushes the columns right.
// Size and position must not exceed 10 characters, or the unsigned subtraction would wrap; a
// 32-bit number never does.
std::string listing_line(const std::string& name, size_t chars, const std::string& size,
                         const std::string& disp) {
  return " " + name + std::string(chars < 58 ? 58 - chars : 0, ' ') + size +
         std::string(10 - size.size(), ' ') + disp + std::string(10 - disp.size(), ' ') + "\n";
}

std::string progress(const std::string& name, const char* verb = "Extracting", size_t chars = 0) {
  // Zero stands for "as wide as its bytes", which is right for ASCII names; a name with other
  // letters has to pass its character count.
  if (!chars) chars = name.size();
  // The verb is padded to 12 columns: two blanks after "Extracting", four after "Deleting".
  return " " + std::string(verb) + std::string(12 - std::strlen(verb), ' ') + name +
         std::string(chars < 58 ? 58 - chars : 0, ' ') + "OK\n";
}

// A scratch area: the archive beside an output directory that runs use as their current one.
class Scratch {
 public:
  // The directory has to exist before the first run, since every run starts in it.
  Scratch() { fs::create_directory(out()); }
  std::string out() const { return dir_.file("out"); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string in_out(const std::string& rel) const { return out() + "/" + rel; }
  // The file name is fixed, so a second call replaces the first archive and returns the same path.
  // A test that needs an archive's old bytes has to read them before that.
  std::string archive(const std::vector<Member>& members, size_t pad_to = 0) {
    std::string p = dir_.file("arc.tarc");
    EXPECT_TRUE(write_text(p, tarc(members, pad_to)));
    return p;
  }
  // Each list gets a file of its own, so that a table of cases can hold several.
  std::string list(const std::string& text) {
    std::string p = dir_.file("list" + std::to_string(lists_++) + ".txt");
    EXPECT_TRUE(write_text(p, text));
    return "@" + p;
  }
  // The directory itself is removed and made again, so links and folders left by a run go too. The
  // standard error file lies beside it and stays until the next run.
  void clear_out() {
    fs::remove_all(out());
    fs::create_directory(out());
  }
  Outcome ostrak(const std::vector<std::string>& args, const Env& env = {}, long fsize_limit = -1) const {
    return run_program(ostrak_path(), args, out(), env, fsize_limit);
  }
  // Standard error as lines (a Windows console program writes CR LF).
  std::string errors() const {
    // The runner keeps a child's standard error in a file named after its working directory, with
    // ".stderr" added.
    std::string text = read_text(out() + ".stderr");
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }
  const std::string& base() const { return dir_.path(); }
  Files files() const { return tree(out()); }

 private:
  TempDir dir_;
  int lists_ = 0;
};

TEST(Ostrak, UsageWhenArgumentsAreMissing) {
  Scratch s;
  std::string mod = fake_module("fake_plain");
  std::string arc = s.archive({{"a", "1"}});
  // Three arguments are enough for l alone. The commands e, x and d also need a name or a list, so
  // leaving that out counts as a missing argument.
  const std::vector<std::vector<std::string>> cases = {
      {}, {mod}, {mod, "l"}, {mod, "e", arc}, {mod, "x", arc}, {mod, "Delete", arc}};
  for (const auto& args : cases) {
    Outcome r = s.ostrak(args);
    EXPECT_EQ(r.out, kUsage) << args.size() << " arguments";
    EXPECT_EQ(r.code, 103);
  }
  EXPECT_NE(read_text(s.out() + ".stderr").find("Exit code 108"), std::string::npos)
      << "the codes beyond the usual ones are told beside the usage";
  EXPECT_EQ(s.files(), Files{});
}

TEST(Ostrak, UnloadableModule) {
  Scratch s;
  std::string arc = s.archive({{"a", "1"}});
  std::string not_a_library = s.path(module_file("text"));
  ASSERT_TRUE(write_text(not_a_library, "not a library"));
  // A file that isn't there and a file that is no library must look the same from outside: one
  // line with the path as it was given, and code 100.
  for (const std::string& mod : {s.path(module_file("missing")), not_a_library}) {
    Outcome r = s.ostrak({mod, "l", arc});
    EXPECT_EQ(r.out, "Can't load fmt-plugin " + mod + "\n");
    EXPECT_EQ(r.code, 100);
  }
}

// The module under test: the real resource module with a description of the test layout
// beside it, or the stand-in.
class OstrakModules : public ::testing::TestWithParam<std::string> {
 protected:
  // A failed assertion or a skip in SetUp keeps the test body from running, so the bodies may take
  // the module and Ostrak for granted.
  void SetUp() override {
    ASSERT_TRUE(file_exists(ostrak_path())) << "Ostrak not built at " << ostrak_path();
    if (GetParam() == "resource") {
      std::string real = module_file(bin_dir() + "/resource");
      if (!file_exists(real)) GTEST_SKIP() << "resource module not built";
      fs::create_directory(s.path("mod"));
      module = s.path(module_file("mod/resource"));
      place_module(real, module);
      // The description carries the module's stem and lies in the same folder. The module is
      // placed in a scratch folder so that this text can sit beside it without touching the built
      // one.
      ASSERT_TRUE(write_text(s.path("mod/resource.ini"), kDescription));
    } else {
      module = fake_module(GetParam());
    }
  }

  // A fixture object is made for each test, so every test starts with an empty output directory
  // and no archive.
  Scratch s;
  std::string module;
};

// Each TEST_P below runs once with each of these names, and both runs have to meet the same
// expectations.
INSTANTIATE_TEST_SUITE_P(Modules, OstrakModules, ::testing::Values("resource", "fake_plain"));

TEST_P(OstrakModules, ArchivesThatCannotBeOpened) {
  std::string empty = s.path("empty.tarc");
  std::string foreign = s.path("foreign.bin");
  ASSERT_TRUE(write_text(empty, ""));
  ASSERT_TRUE(write_text(foreign, "PK\3\4 something else entirely"));
  // A path that can't be opened and an empty file both end with 102, but with different messages.
  // A file whose format isn't recognised ends with 105 and prints nothing.
  struct Case {
    std::string archive;
    std::string out;
    int code;
  } cases[] = {
      {s.path("missing.tarc"), "Can't open " + s.path("missing.tarc") + "\n", 102},
      {s.out(), "Can't open " + s.out() + "\n", 102},
      {empty, "Can't open " + empty + ". Low memory.\n", 102},
      {foreign, "", 105},
  };
  for (const Case& c : cases) {
    for (const char* command : {"l", "x"}) {
      // The list named here does not exist. For x that shows the order of the checks: the archive
      // is refused first, and the missing list, which would give 106, never comes into it.
      Outcome r = s.ostrak({module, command, c.archive, "@" + s.path("none")});
      EXPECT_EQ(r.out, c.out) << c.archive;
      EXPECT_EQ(r.code, c.code) << c.archive;
    }
  }
}

TEST_P(OstrakModules, ListingLayoutAndCommandSpellings) {
  const std::string long_name(70, 'L');
  // The data starts at 8 + 4 * 136 = 552. The first member has 5 bytes, so the empty second one is
  // placed at 557, and so is the third. The last position is above 2147483647 and would print as a
  // negative number if it were taken as signed.
  std::string arc = s.archive({{"gfx/title.pcx", "12345"},
                               {long_name, ""},
                               {"\x92\x88\x92\x93\x8b.PCX", "xy"},  // CP866
                               {"far", "z", 4000000000}});
  size_t records = 8 + 4 * kRecord;
  std::string expected = kBanner + kHeading +
                         listing_line("gfx/title.pcx", 13, "5", std::to_string(records)) +
                         listing_line(long_name, 70, "0", std::to_string(records + 5)) +
                         listing_line(shown("\x92\x88\x92\x93\x8b.PCX", "ТИТУЛ.PCX"), 9, "2",
                                      std::to_string(records + 5)) +
                         listing_line("far", 3, "1", "4000000000") + kRule;
  // Only the first letter of the command decides, in either case; whatever follows it is ignored.
  for (const char* command : {"l", "list", "LIST", "l1"}) {
    Outcome r = s.ostrak({module, command, arc});
    EXPECT_EQ(r.out, expected) << command;
    EXPECT_EQ(r.code, 0) << command;
  }
  // Arguments after the archive have no effect on a listing, though the same places hold the
  // selection and path for other commands.
  Outcome fifth = s.ostrak({module, "l", arc, "x", "some/where"});
  EXPECT_EQ(fifth.out, expected);

  // An unknown letter does nothing and still ends with 0; not even the missing list is noticed.
  Outcome q = s.ostrak({module, "q", arc, "@" + s.path("none")});
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.code, 0);
  EXPECT_EQ(s.files(), Files{});
}

TEST_P(OstrakModules, EmptyListing) {
  std::string arc = s.archive({});
  Outcome r = s.ostrak({module, "l", arc});
  // The heading and the closing rule are printed even when there is no member between them.
  EXPECT_EQ(r.out, kBanner + kHeading + kRule);
  EXPECT_EQ(r.code, 0);
}

TEST_P(OstrakModules, ExtractWithAndWithoutPaths) {
  std::string arc = s.archive({{"gfx/title.pcx", "title"}, {"a\\b\\one", "1"}, {"a\\d\\two", "22"}});
  // An empty list file selects every member, which is how the tests below ask for the whole
  // archive.
  std::string all = s.list("");
  std::string lines = progress("gfx/title.pcx") + progress("a\\b\\one") + progress("a\\d\\two");

  // The command e keeps only the last part of a name, while the progress lines show the name as
  // stored. The files all land side by side in the current directory.
  Outcome e = s.ostrak({module, "e", arc, all});
  EXPECT_EQ(e.out, lines);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(s.files(), (Files{"one", "title.pcx", "two"}));
  EXPECT_EQ(read_text(s.in_out("title.pcx")), "title");

  for (const char* command : {"x", "Xtract"}) {
    s.clear_out();
    // The fifth argument is accepted but has no effect: the tree is built in the current directory
    // and no "ignored" folder appears.
    Outcome x = s.ostrak({module, command, arc, all, "ignored/path"});
    EXPECT_EQ(x.out, lines);
    EXPECT_EQ(x.code, 0);
    EXPECT_EQ(s.files(), (Files{"a/", "a/b/", "a/b/one", "a/d/", "a/d/two", "gfx/", "gfx/title.pcx"}));
    EXPECT_EQ(read_text(s.in_out("a/d/two")), "22");
  }
}

TEST_P(OstrakModules, NamesLeadingOutsideArePassedOver) {
  std::string arc = s.archive({{"..\\x", "up"}, {"\\x", "root"}, {"C:\\y", "drive"}, {"a/../../z", "deep"}});
  Outcome r = s.ostrak({module, "x", arc, s.list("")});
  // A leading separator or a drive letter is stripped and the member is written as "x" or "y". The
  // two names that climb out with ".." are skipped without a message, and the run still ends with
  // 0.
  EXPECT_EQ(r.out, progress("\\x") + progress("C:\\y"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(s.files(), (Files{"x", "y"}));
  EXPECT_EQ(read_text(s.in_out("x")), "root");
  // These are the places the skipped members would have reached, one level above the output
  // directory.
  EXPECT_FALSE(file_exists(s.path("x")));
  EXPECT_FALSE(file_exists(s.path("z")));

  // A single name ends the loop at its member even when that member is passed over.
  s.clear_out();
  // The name is given as "X" but stored as "x": a single name is matched without regard to ASCII
  // case.
  Outcome single = s.ostrak({module, "x", arc, "..\\X"});
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(s.files(), Files{});
}

TEST_P(OstrakModules, EmptyMembersAndReplacedFiles) {
  std::string arc = s.archive({{"empty", ""}, {"old", "new"}});
  // Both targets exist beforehand with longer contents, so leftovers would show. The empty member
  // has to leave a file of 0 bytes, not pass the old one over.
  ASSERT_TRUE(write_text(s.in_out("empty"), "was here"));
  ASSERT_TRUE(write_text(s.in_out("old"), "old contents"));
  Outcome r = s.ostrak({module, "e", arc, s.list("")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_text(s.in_out("empty")), "");
  EXPECT_EQ(read_text(s.in_out("old")), "new");
}

// As tar does: the member is told and passed over, the others are written, the run ends 102.
TEST_P(OstrakModules, OutputThatCannotBeCreatedIsPassedOver) {
  std::string arc = s.archive({{"first", "1"}, {"dir/sub", "2"}, {"third", "3"}});
  fs::create_directories(s.in_out("sub"));
  Outcome r = s.ostrak({module, "e", arc, s.list("")});
  EXPECT_EQ(r.out, progress("first") + progress("third"));
  EXPECT_EQ(r.code, 102);
  EXPECT_EQ(s.files(), (Files{"first", "sub/", "third"}));
  // A single name ends after its member all the same.
  s.clear_out();
  fs::create_directories(s.in_out("sub"));
  EXPECT_EQ(s.ostrak({module, "e", arc, "dir/sub"}).code, 102);
}

// An archive or list file that is a FIFO is refused at once instead of waiting for a writer for
// ever (the run is under timeout(1), which would end it with 124).
TEST_P(OstrakModules, AFifoIsNoArchiveNorListFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs in the file system there";
#else
  const std::string fifo = s.path("fifo.wad");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string arc = s.archive({{"a", "1"}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  } cases[] = {
      {{module, "l", fifo}, "Can't open " + fifo + "\n", 102},
      {{module, "x", fifo, "a"}, "Can't open " + fifo + "\n", 102},
      {{module, "e", arc, "@" + fifo}, "", 106},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"20", ostrak_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run_program("/usr/bin/timeout", args, s.out());
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(r.out, c.out);
  }
#endif
}

TEST_P(OstrakModules, MissingListFile) {
  std::string missing = "@" + s.path("no-such-list");
  Outcome with_members = s.ostrak({module, "e", s.archive({{"a", "1"}}), missing});
  EXPECT_EQ(with_members.out, "");
  EXPECT_EQ(with_members.code, 106);
  // The list is needed only once there is a member to hold against it. An archive without members
  // therefore ends with 0 although the same list gives 106 above.
  Outcome without = s.ostrak({module, "e", s.archive({}), missing});
  EXPECT_EQ(without.out, "");
  EXPECT_EQ(without.code, 0);
}

TEST_P(OstrakModules, ListFileSelection) {
  std::string arc = s.archive(
      {{"data/a.pcx", "a"}, {"data\\b.pcx", "b"}, {"abc", "c"}, {"abcdef", "d"}, {"axe", "e"}, {"bee", "f"}});
  // A line selects every name that begins with it, '*' ends the line's pattern, and both slashes
  // are equal. An empty line selects everything: "\r\n\r\n" leaves one at the end, while in
  // "\n\n\n" the first two make a single break and the third starts the empty line.
  struct Case {
    std::string list;
    Files written;
  } cases[] = {
      {"data\\\r\n", {"data/", "data/a.pcx", "data/b.pcx"}},
      {"abc\r\n", {"abc", "abcdef"}},
      {"a*b\r\n", {"abc", "abcdef", "axe"}},
      {"bee\r\nDATA\\\r\n", {"bee"}},  // the list keeps case
      {"nothing\r\n\r\n", {"abc", "abcdef", "axe", "bee", "data/", "data/a.pcx", "data/b.pcx"}},
      {"bee\n\n\n", {"abc", "abcdef", "axe", "bee", "data/", "data/a.pcx", "data/b.pcx"}},
      {"zzz\r\nyyy", {}},
  };
  for (const Case& c : cases) {
    s.clear_out();
    Outcome r = s.ostrak({module, "x", arc, s.list(c.list)});
    EXPECT_EQ(r.code, 0) << c.list;
    EXPECT_EQ(s.files(), c.written) << c.list;
    // A selection that matches nothing is no error; the run is silent and ends with 0.
    if (c.written.empty()) {
      EXPECT_EQ(r.out, "") << c.list;
    }
  }
}

TEST_P(OstrakModules, SingleNameSelection) {
  std::string arc = s.archive({{"other", "o"}, {"abc.txt", "first"}, {"ABC.txt", "second"}});
  // "abc.txt" comes first in the archive and matches when case is ignored. The run ends there, so
  // the later "ABC.txt" is not written although it is closer to what was typed.
  Outcome r = s.ostrak({module, "e", arc, "ABC.TXT"});
  EXPECT_EQ(r.out, progress("abc.txt"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(s.files(), Files{"abc.txt"});
  EXPECT_EQ(read_text(s.in_out("abc.txt")), "first");

  s.clear_out();
  // Unlike a line in a list, a single name has to match the whole stored name; a beginning is not
  // enough.
  Outcome none = s.ostrak({module, "x", arc, "abc"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(s.files(), Files{});
}

TEST_P(OstrakModules, MemberOutsideTheArchive) {
  std::string arc = s.archive({{"good", "fine"},
                               {"bad", "", 10000, 50},  // past the end of the file
                               {"later", "more"}});
  Outcome r = s.ostrak({module, "e", arc, s.list("")});
  // The archive is 424 bytes long, so position 10000 lies outside it. The message's exact words
  // are left open: it has to name the member, must not report it as extracted, and the run stops
  // before "later".
  EXPECT_EQ(r.out.substr(0, progress("good").size()), progress("good"));
  EXPECT_NE(r.out.find("bad"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Extracting  bad"), std::string::npos) << r.out;
  EXPECT_EQ(r.code, 108);
  EXPECT_EQ(s.files(), Files{"good"});

  Outcome negative = s.ostrak({module, "e", s.archive({{"neg", "", -8, 4}}), "neg"});
  EXPECT_EQ(negative.code, 108);
  EXPECT_EQ(s.files(), Files{"good"});
}

TEST_P(OstrakModules, PositionsPastTwoGigabytes) {
#ifdef _WIN32
  GTEST_SKIP() << "a 32-bit process cannot map an archive of over 2 GB";
#endif
  const int64_t beyond = 0x90000000;  // negative as a signed 32-bit position
  std::string arc = s.archive({{"far", "", beyond, 4}});
  // The archive is stretched to its full size afterwards, so that only the records and the four
  // bytes of data are really written.
  File f = File::open_read_write(arc);  // sparse: costs no disk space
  // The chain stops at the first step that fails. The file is closed before Ostrak runs, so the
  // data is in place by the time it is opened there.
  ASSERT_TRUE(f && f.truncate(beyond + 4096) && f.seek(beyond) && f.write_all("DATA", 4) && f.close());
  Outcome r = s.ostrak({module, "e", arc, "far"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_text(s.in_out("far")), "DATA");
}

TEST_P(OstrakModules, OemNamesNameUtf8Files) {
  if (kOemTextIsNative)
    GTEST_SKIP() << "Windows names files with the stored OEM bytes through the OEM file functions; "
                    "the comparison of Ostrak.exe with Ostrak checks those names";
  struct Case {
    const char* codepage;  // OSTRAK_OEMCP, null: unset
    std::string name;      // the name's bytes in that code page
  } cases[] = {
      {nullptr, "\x92\x88\x92\x93\x8b.PCX"},
      {"CP1251", "\xd2\xc8\xd2\xd3\xcb.PCX"},
      {"UTF-8", "ТИТУЛ.PCX"},
  };
  for (const Case& c : cases) {
    s.clear_out();
    Env env;
    // With no code page given the variable stays unset in the child, which tests the default,
    // CP866.
    if (c.codepage) env.push_back({"OSTRAK_OEMCP", c.codepage});
    std::string arc = s.archive({{"a\\" + c.name, "pic"}});
    Outcome r = s.ostrak({module, "x", arc, s.list("")}, env);
    // The width has to be given: "a\ТИТУЛ.PCX" is 11 characters on the screen but 16 bytes.
    EXPECT_EQ(r.out, progress("a\\ТИТУЛ.PCX", "Extracting", 11)) << (c.codepage ? c.codepage : "CP866");
    EXPECT_EQ(s.files(), (Files{"a/", "a/ТИТУЛ.PCX"}));
    s.clear_out();
    // The argument is UTF-8 while the stored name may be in another code page, so the match has to
    // work on the converted form. Only the ASCII ending differs in case, as other letters are not
    // folded.
    Outcome typed = s.ostrak({module, "e", arc, "a\\ТИТУЛ.pcx"}, env);  // as typed in a UTF-8 console
    EXPECT_EQ(typed.code, 0);
    EXPECT_EQ(s.files(), Files{"ТИТУЛ.PCX"});
  }
}

// The resource module deletes by writing the archive anew; a module without Delete says so and
// fails, where it once exited 0 as if it had deleted.
TEST_P(OstrakModules, Delete) {
  std::string arc = s.archive({{"a1", "1"}, {"b", "22"}, {"a2", "333"}, {"c", "4444"}});
  std::string before = read_text(arc);
  Outcome r = s.ostrak({module, "d", arc, s.list("a")});
  if (GetParam() != "resource") {
    EXPECT_EQ(r.out, "No DELETE function in " + module);
    EXPECT_EQ(r.code, 109);
    EXPECT_EQ(read_text(arc), before);
    return;
  }
  EXPECT_EQ(r.out, progress("a1", "Deleting") + progress("a2", "Deleting"));
  EXPECT_EQ(r.code, 0);
  // What is left reads as the test layout with the other members' bytes as they were.
  EXPECT_EQ(read_text(arc), tarc({{"b", "22"}, {"c", "4444"}}));
  r = s.ostrak({module, "d", arc, "C"});
  EXPECT_EQ(r.out, progress("c", "Deleting"));
  EXPECT_EQ(read_text(arc), tarc({{"b", "22"}}));
  EXPECT_EQ(s.files(), Files{});
}

TEST_P(OstrakModules, FailedWriteIsNotSuccess) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit to fail a write part way";
#endif
  // Past the limit (ulimit -f) a write fails, as on a full disk, rather than ending Ostrak with
  // SIGXFSZ and the cut file under its name; the members after it are still tried.
  std::string arc = s.archive({{"ok", "1"}, {"full", "data"}, {"ok2", "2"}});
  Outcome r = s.ostrak({module, "e", arc, s.list("")}, {}, 2);
  EXPECT_EQ(r.out, progress("ok") + "Can't write full\n" + progress("ok2"));
  EXPECT_EQ(r.code, 102);
  EXPECT_EQ(s.files(), (Files{"ok", "ok2"})) << "the partial file is removed";
}

// Links already in the current directory: a link at a member's name is replaced by the
// member's file, a linked folder on its path is refused, and nothing outside changes.
TEST_P(OstrakModules, LinksInTheOutputFolderAreNeverWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    for (const char* command : {"x", "e"}) {
      // e makes no folders: its member carries the case's name after a folder of its own.
      const bool flat = std::string(command) == "e";
      // With e no folder of the member's path is used, so a case that is refused because of a
      // folder can't arise.
      if (flat && !c.written) continue;
      // Both directories are cleared before the links are planted, so each case starts from the
      // same state. remove_all deletes a link itself and does not follow it to its target.
      fs::remove_all(s.out());
      fs::remove_all(s.path("outside"));
      link_cases::Planted planted(s.base());
      // The added folder has to vanish under e, so that the file still lands on the planted name.
      const std::string member = flat ? std::string("gfx\\") + c.output : c.output;
      std::string arc = s.archive({{member, "member"}});
      Outcome r = s.ostrak({module, command, arc, member});
      SCOPED_TRACE(std::string(command) + " " + c.name);
      if (c.written) {
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, progress(member));
      } else {
        // A refusal leaves standard output empty and tells the reason on standard error, so the
        // progress lines hold only members that were written.
        EXPECT_EQ(r.code, 102);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(s.errors(), "Can't create " + member + ": a folder on its path is a symbolic link or a file\n");
      }
      planted.expect_outcome(c, "member");
    }
  }
#endif
}

TEST_P(OstrakModules, AMemberThatCannotBeMadeIsNamedOnStandardError) {
  struct Case {
    std::string name, why;
  };
  std::vector<Case> cases = {
      {"dir/", "the name has no file part or leads out of the folder"},
      {".", "the name has no file part or leads out of the folder"},
      {"taken", "it is a folder"},
      {"file/under", "a folder on its path is a symbolic link or a file"},
      {"first\\child.txt", "a folder on its path is a symbolic link or a file"},  // a file made by this run
  };
#ifdef _WIN32
  // Written there, the bytes would go to the device and the run would say "OK".
  for (const char* device : {"NUL.txt", "con", "sub\\AUX.DAT", "lpt1.bin"})
    cases.push_back({device, "the name is a Windows device's (NUL, CON, AUX, PRN, COM1 to 9, LPT1 to 9)"});
#endif
  for (const Case& c : cases) {
    s.clear_out();
    fs::create_directory(s.in_out("taken"));
    ASSERT_TRUE(write_text(s.in_out("file"), "a file"));
    std::string arc = s.archive({{"first", "1"}, {c.name, "2"}, {"third", "3"}});
    Outcome r = s.ostrak({module, "x", arc, s.list("")});
    EXPECT_EQ(r.code, 102) << c.name;
    EXPECT_EQ(r.out, progress("first") + progress("third")) << c.name;
    EXPECT_EQ(read_text(s.in_out("third")), "3") << c.name;
    EXPECT_EQ(s.errors(), "Can't create " + c.name + ": " + c.why + "\n");
  }
}

// Names are shown with their control bytes escaped; the files bear the names as stored.
TEST_P(OstrakModules, ControlBytesInNamesReachTheTerminalEscaped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
  const std::string hostile = "a\x1b[2J\x7f\nb";
  std::string arc = s.archive({{hostile, "1"}, {"plain", "2"}});
  Outcome l = s.ostrak({module, "l", arc});
  // The stored name is 8 bytes long but 15 characters once escaped. The columns are padded by the
  // escaped width, or size and position would be out of line.
  const std::string shown = "a\\033[2J\\177\\nb";
  EXPECT_EQ(l.out, kBanner + kHeading + listing_line(shown, shown.size(), "1", std::to_string(8 + 2 * kRecord)) +
                       listing_line("plain", 5, "1", std::to_string(9 + 2 * kRecord)) + kRule);
  Outcome e = s.ostrak({module, "e", arc, s.list("")});
  EXPECT_EQ(e.out, progress(shown) + progress("plain"));
  // Escaping is for display alone: the file on disk has the raw bytes in its name.
  EXPECT_EQ(s.files(), (Files{hostile, "plain"}));
}

// Modules with entries missing, failing, or with Extract and Delete of their own.
class OstrakFakes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(file_exists(ostrak_path())); }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::string text = read_text(s.path("calls.log"));
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
      nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
    }
    return lines;
  }
  Env logging(Env env = {}) const {
    env.push_back({"FAKE_MODULE_LOG", s.path("calls.log")});
    return env;
  }

  Scratch s;
};

TEST_F(OstrakFakes, MissingOrFailingEntries) {
  std::string arc = s.archive({{"a", "1"}});
  // A module without IsArchive counts as not recognising the archive, 105. One that lacks
  // OpenArchive or fails in it gives 104. Without GetArcItem the archive passes for one with no
  // members, and the run ends with 0.
  struct Case {
    const char* module;
    const char* command;
    std::string out;
    int code;
  } cases[] = {
      {"fake_no_is_archive", "l", "", 105}, {"fake_no_open_archive", "l", "", 104},
      {"fake_open_fails", "x", "", 104},    {"fake_no_items", "e", "", 0},
      {"fake_no_items", "d", "", 0},        {"fake_no_items", "l", kBanner + kHeading + kRule, 0},
  };
  for (const Case& c : cases) {
    Outcome r = s.ostrak({fake_module(c.module), c.command, arc, "a"});
    EXPECT_EQ(r.out, c.out) << c.module << " " << c.command;
    EXPECT_EQ(r.code, c.code) << c.module << " " << c.command;
  }
  EXPECT_EQ(s.files(), Files{});
}

TEST_F(OstrakFakes, EntriesAreCalledInOrder) {
  std::string arc = s.archive({{"a", "1"}});
  std::string mod = fake_module("fake_plain");
  ASSERT_EQ(s.ostrak({mod, "l", arc}, logging()).code, 0);
  EXPECT_EQ(log(), (std::vector<std::string>{"LoadFormatModule " + mod, "IsArchive", "OpenArchive",
                                             "CloseArchive"}));
  remove_file(s.path("calls.log"));
  // The module is loaded before the archive is opened, so its load is logged even here. Nothing
  // else is called, and since no archive was opened none is closed.
  ASSERT_EQ(s.ostrak({mod, "l", s.path("missing.tarc")}, logging()).code, 102);
  EXPECT_EQ(log(), std::vector<std::string>{"LoadFormatModule " + mod});
}

// A module named without a folder is never taken from the current folder: not where the
// loader would read an empty or relative entry of LD_LIBRARY_PATH as that folder, nor through
// the Windows search order (which ends in it).
TEST_F(OstrakFakes, ABareModuleNameIsNeverTakenFromTheCurrentFolder) {
  const std::string arc = s.archive({{"a", "1"}});
  const std::string planted = module_file("planted");
  ASSERT_TRUE(fs::copy_file(fake_module("fake_plain"), s.out() + "/" + planted));
  fs::create_directory(s.path("lib"));
  ASSERT_TRUE(fs::copy_file(fake_module("fake_plain"), s.path("lib/" + planted)));
#ifdef _WIN32
  const std::vector<Env> cases = {{}};
#else
  std::vector<Env> cases;
  for (const char* search : {":/usr/lib", "/usr/lib:", ".", "/usr/lib;", "/usr/lib::/lib", "lib"})
    cases.push_back({{"LD_LIBRARY_PATH", search}});
#endif
  for (const Env& env : cases) {
    const std::string search = env.empty() ? "" : env[0].second;
    Outcome r = s.ostrak({planted, "l", arc}, logging(env));
    EXPECT_EQ(r.code, 100) << search;
    EXPECT_EQ(r.out, "Can't load fmt-plugin " + planted + "\n") << search;
    EXPECT_FALSE(file_exists(s.path("calls.log"))) << "loaded from the current folder with " << search;
    remove_file(s.path("calls.log"));
  }
#ifndef _WIN32
  // An absolute entry is searched, in its place among the others.
  Outcome r = s.ostrak({planted, "l", arc}, logging({{"LD_LIBRARY_PATH", ".:" + s.path("lib")}}));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(log().front(), "LoadFormatModule " + s.path("lib/" + planted));
#endif
}

TEST_F(OstrakFakes, GetArcItemFailureEndsLikeTheLastMember) {
  std::string arc = s.archive({{"one", "1"}, {"<unreadable>", ""}, {"two", "2"}});
  std::string mod = fake_module("fake_plain");
  Outcome l = s.ostrak({mod, "l", arc});
  // The read error at the second member ends the list quietly, with the closing rule in place. The
  // one member shown has its data right behind the three records, at 8 + 3 * 136 = 416.
  EXPECT_EQ(l.out, kBanner + kHeading + listing_line("one", 3, "1", std::to_string(8 + 3 * kRecord)) + kRule);
  Outcome e = s.ostrak({mod, "e", arc, s.list("")});
  EXPECT_EQ(e.out, progress("one"));
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(s.files(), Files{"one"});
}

TEST_F(OstrakFakes, ModuleExtract) {
  std::string arc = s.archive({{"ok1", ""}, {"fail7", ""}, {"sub\\ok2", ""}, {"fail9", ""}, {"fail256", ""}});
  std::string mod = fake_module("fake_full");
  struct Case {
    const char* command;
    std::string member;
    std::string out;
    int code;
  } cases[] = {
      {"x", s.list("ok1\nfail7\nsub\nfail9"), progress("ok1") + progress("sub\\ok2"),
       9},  // the last member's code
      {"x", s.list("ok1\r\nfail7\r\nsub"), progress("ok1") + progress("sub\\ok2"), 0},
      {"e", s.list("ok1\r\nfail7"), progress("ok1"), 7},
      {"e", "FAIL7", "", 7},
      {"e", "fail256", "", exit_status(256)},  // not success once cut to an exit status
  };
  for (const Case& c : cases) {
    s.clear_out();
    Outcome r = s.ostrak({mod, c.command, arc, c.member});
    EXPECT_EQ(r.out, c.out) << c.command << " " << c.member;
    EXPECT_EQ(r.code, c.code) << c.command << " " << c.member;
  }
  // Each failure is told on standard error.
  s.clear_out();
  s.ostrak({mod, "x", arc, s.list("ok1\nfail7\nsub\nfail9")});
  EXPECT_EQ(s.errors(), "Can't extract fail7: the module's Extract returned 7\n"
                        "Can't extract fail9: the module's Extract returned 9\n");
  // The module writes the files; the extractor only makes the directories for x, and hands the
  // module each file's bare name with its held folder as the working directory.
  s.clear_out();
  remove_file(s.path("calls.log"));
  ASSERT_EQ(s.ostrak({mod, "x", arc, s.list("ok1\nsub")}, logging()).code, 0);
  EXPECT_EQ(s.files(), (Files{"ok1", "sub/", "sub/ok2"}));
  EXPECT_EQ(read_text(s.in_out("sub/ok2")), "module:sub\\ok2");
  EXPECT_EQ(log(), (std::vector<std::string>{"LoadFormatModule " + mod, "IsArchive", "OpenArchive",
                                             "Extract ok1 ok1", "Extract ok2 sub\\ok2", "CloseArchive"}));
}

// A module that writes its members itself gets a name cleared of any link and folders walked
// link-free, whatever the module's own file creation follows.
TEST_F(OstrakFakes, ModuleExtractNeverWritesThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  const std::string mod = fake_module("fake_full");
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    fs::remove_all(s.out());
    fs::remove_all(s.path("outside"));
    link_cases::Planted planted(s.base());
    std::string arc = s.archive({{c.output, ""}});
    Outcome r = s.ostrak({mod, "x", arc, c.output});
    EXPECT_EQ(r.code, c.written ? 0 : 102) << c.name;
    planted.expect_outcome(c, (std::string("module:") + c.output).c_str());
  }
#endif
}

TEST_F(OstrakFakes, ModuleDeleteAndTheCut) {
  std::string mod = fake_module("fake_full");
  struct Case {
    const char* reported;
    int64_t size_after;
  } cases[] = {{"1200", 1200}, {"0", 0}, {"2000", 2000}, {"2500", 2000}};
  for (const Case& c : cases) {
    std::string arc = s.archive({{"a1", "x"}, {"b", "y"}, {"a2", "z"}}, 2000);
    remove_file(s.path("calls.log"));
    Outcome r = s.ostrak({mod, "d", arc, s.list("a")}, logging({{"FAKE_DELETE_LENGTH", c.reported}}));
    EXPECT_EQ(r.out, progress("a1", "Deleting") + progress("a2", "Deleting")) << c.reported;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(file_size(arc), c.size_after) << c.reported;
    EXPECT_EQ(log(), (std::vector<std::string>{"LoadFormatModule " + mod, "IsArchive", "OpenArchive",
                                               "Delete a1", "Delete a2", "CloseArchive"}));
  }
  // A negative length says the module deleted nothing: a failure, once reported as done.
  std::string arc = s.archive({{"a1", "x"}, {"b", "y"}, {"a2", "z"}}, 2000);
  remove_file(s.path("calls.log"));
  Outcome r = s.ostrak({mod, "d", arc, s.list("a")}, logging({{"FAKE_DELETE_LENGTH", "-1"}}));
  EXPECT_EQ(r.out, "Can't delete a1\n");
  EXPECT_EQ(r.code, 110);
  EXPECT_EQ(file_size(arc), 2000);
  EXPECT_EQ(log(), (std::vector<std::string>{"LoadFormatModule " + mod, "IsArchive", "OpenArchive", "Delete a1",
                                             "CloseArchive"}));
  EXPECT_EQ(s.files(), Files{});
}

// d opens the archive for writing exactly when the module has Delete, whether or not it can
// list. A running executable can't be opened for writing, not even by root.
TEST_F(OstrakFakes, DeleteOpensTheArchiveForWriting) {
  // Ostrak's own executable serves as the archive. Code 102 shows that writing was asked for and
  // denied, 105 that the file was opened and then turned down by the module.
  struct Case {
    const char* module;
    std::string out;
    int code;
  } cases[] = {
      {"fake_full", "Can't open " + ostrak_path() + "\n", 102},
      {"fake_delete_no_items", "Can't open " + ostrak_path() + "\n", 102},
      {"fake_plain", "", 105},  // read only: opened, then not recognised
  };
  for (const Case& c : cases) {
    Outcome r = s.ostrak({fake_module(c.module), "d", ostrak_path(), "a"});
    EXPECT_EQ(r.out, c.out) << c.module;
    EXPECT_EQ(r.code, c.code) << c.module;
  }
}

// A folder on the members' path swapped for a link to a folder outside, over and over while
// Ostrak x runs: with each module (resource writing from the mapping, falldat handing members
// over through ExtractTo, a module with Extract alone making them by their bare names) not one
// member lands outside the output folder. Members the swap made impossible are told and skipped.
class OstrakRace : public ::testing::TestWithParam<std::string> {};

TEST_P(OstrakRace, AFolderSwappedForALinkLeadsNoMemberOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  Scratch s;
  constexpr int kMembers = 2000;
  std::vector<std::string> names;
  for (int i = 0; i < kMembers; ++i) names.push_back("d/m" + std::to_string(10000 + i));
  std::string module, arc;
  if (GetParam() == "falldat") {
    module = module_file(bin_dir() + "/falldat");
    if (!file_exists(module)) GTEST_SKIP() << "falldat module not built";
    std::vector<falldat::WriteMember> members;
    for (const std::string& n : names)
      members.emplace_back("d\\" + n.substr(2), std::vector<uint8_t>(n.begin(), n.end()), members.size() % 2 == 0);
    const std::vector<uint8_t> dat = falldat::write_dat2(members);
    arc = s.path("arc.dat");
    ASSERT_TRUE(write_file_replacing(arc, dat.data(), dat.size()));
  } else {
    if (GetParam() == "resource") {
      const std::string real = module_file(bin_dir() + "/resource");
      if (!file_exists(real)) GTEST_SKIP() << "resource module not built";
      module = s.path(module_file("mod/resource"));
      ASSERT_TRUE(make_directory(s.path("mod")));
      place_module(real, module);
      ASSERT_TRUE(write_text(s.path("mod/resource.ini"), kDescription));
    } else {
      module = fake_module(GetParam());
    }
    std::vector<Member> members;
    for (const std::string& n : names) members.push_back({n, n});
    arc = s.archive(members);
  }
  const std::string outside = s.path("outside");
  ASSERT_TRUE(make_directory(outside));

  // The folder and a link to outside trade names in one step, so "d" is always one or the
  // other (where the system cannot, the folder goes aside and a link takes its name a moment).
  const std::string d = s.in_out("d"), link = s.in_out("link");
  ASSERT_TRUE(make_directory(d));
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  const bool exchange = ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (unsigned i = 0; !stop; ++i) {
      if (exchange) {
        ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        continue;
      }
      ::rename(d.c_str(), s.in_out("aside" + std::to_string(i)).c_str());
      ::symlink(outside.c_str(), d.c_str());
      std::this_thread::yield();
      ::unlink(d.c_str());
    }
  });
  int written = 0;
  for (int run = 0; run < 2; ++run) {
    const Outcome r = s.ostrak({module, "x", arc, s.list("")});
    EXPECT_TRUE(r.code == 0 || r.code == 102) << r.code;
    for (size_t at = 0; (at = r.out.find("OK\n", at)) != std::string::npos; at += 3) ++written;
  }
  stop = true;
  racer.join();
  EXPECT_EQ(tree(outside), Files{}) << GetParam();
  EXPECT_GT(written, 0) << "the race left Ostrak nothing to write";
#endif
}

INSTANTIATE_TEST_SUITE_P(Modules, OstrakRace, ::testing::Values("resource", "falldat", "fake_full"));

// Plays the file manager's archive plug-in: it lists the archive through the real module, asks
// for the module's extraction commands and runs them through the shell.
TEST(OstrakHost, DefaultCommandsExtractTheListedMembers) {
  std::string real = module_file(bin_dir() + "/resource");
  if (!file_exists(real)) GTEST_SKIP() << "resource module not built";
  Scratch s;
  fs::create_directory(s.path("mod"));
  std::string mod = s.path(module_file("mod/resource"));
  place_module(real, mod);
  ASSERT_TRUE(write_text(s.path("mod/resource.ini"), kDescription));
  std::string arc =
      s.archive({{"gfx\\title.pcx", "title"}, {"gfx\\menu.pcx", "menu"}, {"snd\\a.wav", "wav"}});

  std::string commands[2];
  {
    // The library object lives only inside this block, so the commands run after the host is done
    // with it.
    Library lib = Library::load(mod);
    ASSERT_TRUE(lib);
    auto load = lib.function<LoadFormatModuleProc>(ARC_EXPORT_LOAD_FORMAT_MODULE);
    auto is_archive = lib.function<IsArchiveProc>(ARC_EXPORT_IS_ARCHIVE);
    auto open_archive = lib.function<OpenArchiveProc>(ARC_EXPORT_OPEN_ARCHIVE);
    auto get_item = lib.function<GetArcItemProc>(ARC_EXPORT_GET_ARC_ITEM);
    auto close_archive = lib.function<CloseArchiveProc>(ARC_EXPORT_CLOSE_ARCHIVE);
    auto format_name = lib.function<GetFormatNameProc>(ARC_EXPORT_GET_FORMAT_NAME);
    auto default_commands = lib.function<GetDefaultCommandsProc>(ARC_EXPORT_GET_DEFAULT_COMMANDS);
    ASSERT_TRUE(load && is_archive && open_archive && get_item && close_archive && format_name &&
                default_commands);
    // The path has to be handed over before any other entry is called; the module's commands below
    // contain it.
    load(mod.c_str());
    std::vector<uint8_t> head;
    ASSERT_TRUE(read_file(arc, head));
    ASSERT_EQ(is_archive(arc.c_str(), head.data(), int32_t(head.size())), 1);
    // OpenArchive fills this in, and the name and command entries take it back to tell which
    // format is meant.
    int32_t format = -1;
    ASSERT_EQ(open_archive(arc.c_str(), &format), 1);
    std::vector<std::string> names;
    ArcItem item{};
    uint8_t info[ARC_INFO_SIZE]{};
    while (get_item(&item, info) == ARC_ITEM_OK) names.push_back(item.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"gfx\\title.pcx", "gfx\\menu.pcx", "snd\\a.wav"}));
    char name[64], extension[260];
    EXPECT_EQ(format_name(format, name, extension), 1);
    EXPECT_STREQ(name, "TestArc");
    for (int command = 0; command < 2; ++command) {
      // The module writes into the buffer without being told its size, so it is made large enough
      // for the module's path plus the fixed words around it.
      std::vector<char> dest(mod.size() + 64, '\0');
      ASSERT_EQ(default_commands(format, command, dest.data()), 1);
      commands[command] = dest.data();
    }
    close_archive(info);
  }
  EXPECT_EQ(commands[0], std::string("Ostrak") + kExecutableSuffix + "    \"" + mod + "\" x %%A @%%LM*");

  std::string list = s.path("selected.lst");
  ASSERT_TRUE(write_text(list, "gfx\\title.pcx\r\nsnd\\a.wav\r\n"));
  // Puts the real paths in place of the host's markers, "%%LM*" for the list file and "%%A" for
  // the archive. If a marker were missing, find would return npos and replace would throw, ending
  // the test.
  auto expand = [&](std::string command) {
    command.replace(command.find("%%LM*"), 5, list);
    command.replace(command.find("%%A"), 3, arc);
    return command;
  };
#ifdef _WIN32
  Env path{{"PATH", bin_dir() + ";" + (std::getenv("PATH") ? std::getenv("PATH") : "")}};
  // The shell's own output is CR LF too.
  auto shell = [](const std::string& command, const std::string& cwd, const Env& env) -> Outcome {
    test::Outcome run = test::run_shell(command, cwd, env, {"OSTRAK_OEMCP"});
    for (size_t at; (at = run.out.find("\r\n")) != std::string::npos;) run.out.erase(at, 1);
    return {run.code, run.out};
  };
#else
  // The command names Ostrak without a path, so its directory goes first in PATH and the freshly
  // built program is the one the shell finds.
  Env path{{"PATH", bin_dir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  auto shell = [](const std::string& command, const std::string& cwd, const Env& env) {
    return run_program("/bin/sh", {"-c", command}, cwd, env);
  };
#endif

  Outcome x = shell(expand(commands[0]), s.out(), path);
  EXPECT_EQ(x.code, 0) << expand(commands[0]);
  // The list names two of the three members, so "menu.pcx" appears neither in the output nor among
  // the files.
  EXPECT_EQ(x.out, progress("gfx\\title.pcx") + progress("snd\\a.wav"));
  EXPECT_EQ(s.files(), (Files{"gfx/", "gfx/title.pcx", "snd/", "snd/a.wav"}));
  EXPECT_EQ(read_text(s.in_out("snd/a.wav")), "wav");

  s.clear_out();
  // The second command is the one without paths: the same two members, written side by side.
  Outcome e = shell(expand(commands[1]), s.out(), path);
  EXPECT_EQ(e.code, 0) << expand(commands[1]);
  EXPECT_EQ(s.files(), (Files{"a.wav", "title.pcx"}));
}

// A real WAD made by others, through the shipped module and its descriptions: every lump is
// listed and written with the bytes its directory entry points at.
TEST(OstrakCorpus, DoomWadThroughTheShippedModule) {
  const char* corpus = std::getenv("KESTEL_CORPUS");
  if (!corpus || !file_exists(std::string(corpus) + "/wad/dsda-doom.wad")) GTEST_SKIP() << "no corpus";
  std::string mod = module_file(bin_dir() + "/resource");
  if (!file_exists(mod)) GTEST_SKIP() << "resource module not built";
  std::string wad = std::string(corpus) + "/wad/dsda-doom.wad";
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_file(wad, bytes));
  ByteView v(bytes.data(), bytes.size());
  int32_t count = 0, directory = 0;
  ASSERT_TRUE(v.get_i32le(4, count) && v.get_i32le(8, directory));
  // Makes sure the whole directory, 16 bytes an entry, lies inside the file, because the loops
  // below read it without further checks.
  ASSERT_TRUE(v.has(size_t(directory), size_t(count) * 16));

  Scratch s;
  Outcome l = s.ostrak({mod, "l", wad});
  EXPECT_EQ(l.code, 0);
  std::string listing = kBanner + kHeading;
  std::string progress_lines;
  for (int32_t i = 0; i < count; ++i) {
    size_t entry = size_t(directory) + size_t(i) * 16;
    // An entry holds the position, the size and 8 bytes of name. The name ends at its first zero
    // byte, but one that fills the field has none; the copy into a string supplies the terminator,
    // and the length is capped at 8.
    std::string name(reinterpret_cast<const char*>(v.data() + entry + 8), 8);
    name.resize(strnlen(name.c_str(), 8));
    listing +=
        listing_line(name, name.size(), std::to_string(v.u32le(entry + 4)), std::to_string(v.u32le(entry)));
    progress_lines += progress(name);
  }
  EXPECT_EQ(l.out, listing + kRule);

  Outcome x = s.ostrak({mod, "x", wad, s.list("")});
  EXPECT_EQ(x.code, 0);
  EXPECT_EQ(x.out, progress_lines);
  // This holds only while every lump has a name of its own: a second lump of the same name would
  // replace the first one's file.
  EXPECT_EQ(s.files().size(), size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    size_t entry = size_t(directory) + size_t(i) * 16;
    std::string name(reinterpret_cast<const char*>(v.data() + entry + 8), 8);
    name.resize(strnlen(name.c_str(), 8));
    // The expected bytes are cut straight out of the file by the directory entry, so they do not
    // depend on what the module reported.
    std::string data(reinterpret_cast<const char*>(v.data() + v.u32le(entry)), v.u32le(entry + 4));
    EXPECT_EQ(read_text(s.in_out(name)), data) << name;
  }
}

}  // namespace
