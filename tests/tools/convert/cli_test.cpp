// kestel-convert's command line as a table of cases against the built program, and the list
// and extract commands for archives.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>

#include <filesystem>
#include <fstream>
#include <set>
#include <regex>

#include "tool_runner.h"

namespace {

using namespace kestel::samples;
namespace fs = std::filesystem;

// Fills the picture with 15-bit words that differ from pixel to pixel: at 6x4 the last is 23 * 977
// = 22471, below 0x7FFF, so the modulo never wraps. The list test relies on the file's length, 29
// bytes and two a pixel: 29 + 48 = 77 for 6x4, 29 + 18 = 47 for 3x3.
Bytes small_r16(uint16_t w, uint16_t h) {
  std::vector<uint16_t> words;
  for (int i = 0; i < w * h; ++i) words.push_back(uint16_t(i * 977 % 0x7FFF));
  return r16(w, h, words, {31, 0, 31});
}

// googletest builds this fixture anew for each test, so a test may add, overwrite or delete files
// in dir without upsetting the others. The bytes of ship and note stay in memory to be compared
// with what extract writes.
struct CommandLine : ::testing::Test {
  TempDir dir;
  Bytes ship = small_r16(6, 4);
  Bytes note = {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'};

  void SetUp() override {
    put(dir.file("ship.r16"), ship);
    fs::create_directories(dir.file("texts"));
    put(dir.file("texts/notes.txt"), note);
    // Two members have upper-case names with backslashes and one is plain text. That lets the
    // tests see backslashes become folders, patterns match in the other case, and a member that is
    // no picture.
    put(dir.file("maps.slf"), slf({{"ANIMS\\SHIP.R16", ship}, {"ART\\OTHER.R16", small_r16(3, 3)}, {"readme.txt", note}}));
  }
};

TEST_F(CommandLine, ConventionsAsATable) {
  // out is only a prefix: the cases append a digit to it, so each successful export has a folder
  // of its own and none is refused because an earlier case wrote the same file.
  const std::string ship = dir.file("ship.r16"), out = dir.file("out"), slf = dir.file("maps.slf");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // a regular expression standard output must contain ("" : must be empty)
    std::string err;  // the same for standard error
  } cases[] = {
      {{"--help"}, 0, "^Usage:\n  kestel-convert info", ""},
      {{"help", "export"}, 0, "^Usage: kestel-convert export", ""},
      {{"info", "--help"}, 0, "^Usage: kestel-convert info .*\n.*\n\nOptions:\n", ""},
      {{"export", "-h"}, 0, "--layout=flat\\|folder", ""},
      {{"import", "--help"}, 0, "--disp=X,Y", ""},
      {{"delete", "--help"}, 0, "--page=N", ""},
      {{"new", "--help"}, 0, "^Usage: kestel-convert new", ""},
      {{"list", "--help"}, 0, "--members=PATTERN", ""},
      {{"extract", "--help"}, 0, "^Usage: kestel-convert extract", ""},
      {{"formats", "--help"}, 0, "^Usage: kestel-convert formats", ""},
      {{"--version"}, 0, "^kestel-convert [0-9]+\\.[0-9]+\n$", ""},
      {{"info", "--version"}, 0, "^kestel-convert [0-9]", ""},
      // Option forms: --opt=value, --opt value, -oDIR, -o DIR, -j2, options after operands.
      {{"export", ship, "--output=" + out + "1"}, 0, "Exported 1 of 1 pictures to " + out + "1\n", ""},
      {{"export", ship, "-o" + out + "2", "-j2"}, 0, "Exported 1 of 1", ""},
      {{"export", "-o", out + "3", "--jobs", "1", ship}, 0, "Exported 1 of 1", ""},
      {{"export", ship, "-o", out + "4", "-q"}, 0, "", ""},
      {{"export", ship, "-o", out + "5", "--verbose"}, 0, "ship.r16: 1 pages\n", ""},
      {{"info", "--json", "--", ship}, 0, "\"pageCount\":1", ""},
      {{"formats"}, 0, "swimg.so +\\*\\.r16 +Shadow Watch", ""},
      {{"formats"}, 0, "jagimg.so +\\*\\.sti +STI \\(MultiPage\\), writes pages", ""},
      {{"formats"}, 0, "Archive formats of .*\n(.*\n)*  Jagged Alliance 2 SLF  \\(slf\\), writes archives\n", ""},
      {{"formats"}, 0, "\n  LucasArts LAB  \\(lab\\)\n", ""},
      // Nothing matched: a message and its own exit code.
      {{"export", dir.file("texts"), "-o", out + "6"}, 3, "^Skipped 1 files in folders", "nothing matched: no picture among the inputs"},
      {{"info", dir.file("texts")}, 3, "", "nothing matched"},
      {{"export", slf, "-o", out + "7", "--members", "*.pcx"}, 3, "", "nothing matched"},
      {{"list", slf, "--members", "*.pcx"}, 3, "", "nothing matched: no member of the archives was selected"},
      {{"extract", slf, "-o", out + "8", "--members", "nothing"}, 3, "", "nothing matched"},
      // The command line not understood: nothing done, exit 2.
      {{}, 2, "", "Usage:"},
      {{"paint"}, 2, "", "unknown command paint\nUsage:"},
      {{"info", "--colour", ship}, 2, "", "unknown option --colour for info\nUsage: kestel-convert info"},
      {{"info", "-o", out, ship}, 2, "", "unknown option -o for info"},
      {{"export", ship, "-o"}, 2, "", "-o needs a value"},
      {{"export", ship, "-o", out, "--layout=diagonal"}, 2, "", "--layout is flat or folder"},
      {{"export", ship, "-o", out, "-j", "0"}, 2, "", "-j needs a number"},
      {{"help", "paint"}, 2, "", "unknown command paint"},
      // An empty plug-in folder would be the current one: every library there would be loaded.
      {{"info", "--formats=", ship}, 2, "", "--formats needs a folder"},
      {{"thumbnail", "--formats=", ship, out + "t.png"}, 2, "", "--formats needs a folder"},
  };
  for (const Case& c : cases) {
    // The arguments joined into one line head any failure below, which tells the cases of the
    // table apart.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = convert(dir, c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    // An empty pattern has to be handled apart: as a regular expression it would be found in any
    // output, and unexpected text would pass unseen.
    if (c.out.empty())
      EXPECT_EQ(run.out, "");
    else
      EXPECT_TRUE(std::regex_search(run.out, std::regex(c.out))) << run.out;
    if (c.err.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_TRUE(std::regex_search(run.err, std::regex(c.err))) << run.err;
  }
  // The five ways of writing the options must lead to the same picture. Folder 1 is the reference,
  // so its own turn compares the file with itself.
  for (const char* n : {"1", "2", "3", "4", "5"})
    EXPECT_EQ(slurp(out + n + "/ship.r16.page0.png"), slurp(out + "1/ship.r16.page0.png")) << n;
  EXPECT_FALSE(fs::exists(out + "6")) << "nothing matched makes no folder";
}

// Links to folders met in folders are not walked unless asked (-L, as find): two links to the
// folder itself never ended, one to / grew without bound, one out of the tree exported what lies
// outside. Asked, each folder is walked once, however many ways lead to it.
TEST_F(CommandLine, FolderLinksAreWalkedOnlyWhenAskedAndEachFolderOnce) {
  fs::create_directories(dir.file("in/sub"));
  fs::create_directories(dir.file("outside"));
  put(dir.file("in/sub/ship.r16"), ship);
  put(dir.file("outside/secret.r16"), small_r16(2, 2));
  // A link's target is resolved from the folder that holds the link: "." in in/a and in/b is in
  // itself, ".." in in/sub/up is in again, and "../outside" in in/out is the folder beside in.
  fs::create_directory_symlink(".", dir.file("in/a"));
  fs::create_directory_symlink(".", dir.file("in/b"));
  fs::create_directory_symlink("..", dir.file("in/sub/up"));
  fs::create_directory_symlink("../outside", dir.file("in/out"));
  // Reduces the JSON lines to sorted base names. The folder part is dropped because a followed
  // walk may reach the same file by one of several paths, and the sorting makes the result
  // independent of the walk's order.
  const auto files_in = [](const Outcome& run) {
    std::vector<std::string> names;
    for (const std::string& line : lines(run.out)) {
      // A line that does not parse gives an empty object, which has no "file" and is passed over.
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (o.contains("file")) names.push_back(fs::path(o["file"].toString().toStdString()).filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // The link to the root is there for the plain run alone, and is removed before the runs with -L,
  // which would otherwise walk the whole file system.
  fs::create_directory_symlink("/", dir.file("in/root"));
  const Outcome plain = convert(dir, {"info", "--json", dir.file("in")}, 60);
  EXPECT_EQ(plain.code, 0) << plain.err;
  // secret.r16 is missing from the list because the one way to it from in is the link in/out.
  EXPECT_EQ(files_in(plain), std::vector<std::string>{"ship.r16"});
  fs::remove(dir.file("in/root"));
  for (const char* follow : {"-L", "--follow"}) {
    const Outcome followed = convert(dir, {"info", "--json", follow, dir.file("in")}, 60);
    EXPECT_EQ(followed.code, 0) << followed.err;
    // The folder in can be reached as itself and through a, b and sub/up, yet ship.r16 appears
    // once. secret.r16 now appears since in/out is followed.
    EXPECT_EQ(files_in(followed), (std::vector<std::string>{"secret.r16", "ship.r16"})) << follow;
  }
  // export alike; a folder named on the command line is walked even as a link.
  fs::create_directory_symlink(dir.file("in"), dir.file("named"));
  // No -L here: named is itself a link and is walked because it was given as an operand, while the
  // links inside it are still left alone, as the missing o1/out shows.
  const Outcome exported = convert(dir, {"export", dir.file("named"), "-o", dir.file("o1")}, 60);
  EXPECT_EQ(exported.code, 0) << exported.err;
  // The output path is relative to the folder named on the command line, so in/sub/ship.r16 lands
  // in o1/sub.
  EXPECT_TRUE(fs::exists(dir.file("o1/sub/ship.r16.page0.png")));
  EXPECT_FALSE(fs::exists(dir.file("o1/out")));
  const Outcome all = convert(dir, {"export", "-L", dir.file("named"), "-o", dir.file("o2")}, 60);
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(fs::exists(dir.file("o2/out/secret.r16.page0.png")));
  // Adds one for each PNG at any depth. A folder walked twice under two names would raise the
  // count above the two pictures, ship and secret.
  size_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("o2"))) written += e.path().extension() == ".png";
  EXPECT_EQ(written, 2u) << "each picture once";
}

// The output holds one JSON object a line, so each line is parsed on its own and must be valid by
// itself. The names are checked as a subset: further plug-ins or archive formats do not fail the
// test.
TEST_F(CommandLine, FormatsAsJsonNameEveryPluginAndArchiveFormat) {
  const Outcome run = convert(dir, {"formats", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::set<std::string> plugins, archives;
  for (const std::string& line : lines(run.out)) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    // Plug-in and mask are joined into one key because a plug-in can have several masks: falimg.so
    // is expected with *.frm and with *.rix.
    if (o.contains("plugin")) plugins.insert(o["plugin"].toString().toStdString() + " " + o["mask"].toString().toStdString());
    // The suffix makes the set tell writable formats from the rest. "LucasArts LAB" is looked for
    // without it, so the test also fails if LAB is reported as writable.
    if (o.contains("archive")) archives.insert(o["archive"].toString().toStdString() + (o["writes"].toBool() ? " writes" : ""));
  }
  for (const char* p : {"jagimg.so *.sti", "falimg.so *.frm", "falimg.so *.rix", "swimg.so *.r16", "gangimg.so *.spr"})
    EXPECT_TRUE(plugins.count(p)) << p;
  for (const char* a : {"Doom PWAD writes", "Quake PAK writes", "Jagged Alliance 2 SLF writes", "LucasArts LAB"})
    EXPECT_TRUE(archives.count(a)) << a;
}

// "-": info and thumbnail read a picture from standard input, thumbnail writes its PNG to
// standard output; the commands that write folders refuse it rather than make a folder "-".
TEST_F(CommandLine, StandardStreamsWhereTheyMakeSense) {
  const std::string exe = bin_dir() + "/kestel-convert", ship = dir.file("ship.r16");
  // The redirections and the pipe need a shell. The paths are put in single quotes so that the
  // shell leaves spaces and other special characters in them alone.
  auto shell = [&](const std::string& line) { return run_program(dir, "/bin/sh", {"-c", line}); };
  const Outcome info = shell("'" + exe + "' info --json - < '" + ship + "'");
  ASSERT_EQ(info.code, 0) << info.err;
  const QJsonObject described = QJsonDocument::fromJson(QByteArray::fromStdString(info.out)).object();
  // The input has no name of its own, so the "-" from the command line is reported, and the
  // plug-in is found although there is no file name to match its mask.
  EXPECT_EQ(described["file"].toString(), "-");
  EXPECT_EQ(described["plugin"].toString(), "swimg.so");
  const Outcome thumb = shell("'" + exe + "' thumbnail -s 12 - - < '" + ship + "' > '" + dir.file("t.png") + "'");
  ASSERT_EQ(thumb.code, 0) << thumb.err;
  // The 6x4 picture is scaled until its longer side is 12, which makes the shorter one 4 * 12 / 6
  // = 8.
  EXPECT_EQ(png(dir.file("t.png")).size(), QSize(12, 8));
  EXPECT_FALSE(fs::exists(dir.file("-")));
  const Outcome to_out = shell("'" + exe + "' thumbnail '" + ship + "' - | wc -c");
  // A PNG's signature alone takes 8 bytes, so a larger count shows that picture data followed it.
  // The pipe's exit code is that of wc and says nothing about thumbnail.
  EXPECT_GT(std::stoi(to_out.out), 8) << to_out.err;
  // Standard input that is empty from the start must end in an error and not in a wait or an empty
  // success.
  const Outcome nothing = shell("'" + exe + "' info - < /dev/null");
  EXPECT_EQ(nothing.code, 1);
  EXPECT_NE(nothing.err.find("-: no plug-in takes this file"), std::string::npos) << nothing.err;
  // The third case refuses "-" for another reason: it stands beside a second input. The refusals
  // are errors of the command line, hence exit 2 and no file or folder called "-".
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", ship, "-o", "-"},
                                               {"extract", dir.file("maps.slf"), "-o", "-"},
                                               {"info", "-", ship}}) {
    const Outcome refused = convert(dir, args);
    EXPECT_EQ(refused.code, 2) << args[0];
    EXPECT_FALSE(fs::exists(dir.file("-"))) << args[0];
  }
}

// On a terminal (script(1) gives one) the progress line names what it counts, with the total:
// pictures, or pages when a picture is shared out, and an archive's members while extracting.
TEST_F(CommandLine, ProgressOnATerminalNamesWhatItCounts) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1)";
  const std::string exe = bin_dir() + "/kestel-convert";
  // script runs the line on a pseudo-terminal: -q drops its own messages, -e hands back the
  // command's exit code, -c gives the command, and the transcript goes to /dev/null. What the
  // program writes to the terminal comes back in out, whichever of its streams it used.
  auto on_terminal = [&](const std::string& line) { return run_program(dir, "/usr/bin/script", {"-qec", line, "/dev/null"}); };
  const Outcome exported = on_terminal("'" + exe + "' export '" + dir.file("ship.r16") + "' -o '" + dir.file("png") + "'");
  EXPECT_NE(exported.out.find("] 1/1 pictures"), std::string::npos) << exported.out;
  const Outcome extracted = on_terminal("'" + exe + "' extract '" + dir.file("maps.slf") + "' -o '" + dir.file("x") + "'");
  EXPECT_NE(extracted.out.find("] 3/3 members of maps.slf"), std::string::npos) << extracted.out;
  // The three members and the manifest extract wrote beside them.
  const Outcome packed = on_terminal("'" + exe + "' pack '" + dir.file("new.slf") + "' '" + dir.file("x") + "'");
  EXPECT_NE(packed.out.find("] 4/4 members of new.slf"), std::string::npos) << packed.out;
  // Not on a terminal: no progress at all.
  const Outcome plain = convert(dir, {"extract", dir.file("maps.slf"), "-o", dir.file("y")});
  // The same command through a pipe must leave standard error empty, or scripts would find
  // progress text in their logs.
  EXPECT_EQ(plain.err, "");
}

// Every JSON object the program prints or writes beside pages names the program's version first.
TEST_F(CommandLine, EveryJsonFormCarriesTheVersion) {
  const Outcome version = convert(dir, {"--version"});
  // The version is what follows the first space of the --version line, without the newline at its
  // end.
  const QString expected = QString::fromStdString(version.out.substr(version.out.find(' ') + 1)).trimmed();
  std::vector<std::string> objects;
  // "gone" does not exist, and its error object has to carry the version too. The exit codes are
  // therefore not checked here.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "--json", dir.file("ship.r16"), dir.file("maps.slf"), dir.file("gone")},
                                               {"list", "--json", dir.file("maps.slf")},
                                               {"formats", "--json"}}) {
    const Outcome run = convert(dir, args);
    for (const std::string& line : lines(run.out)) objects.push_back(line);
  }
  ASSERT_EQ(convert(dir, {"export", dir.file("ship.r16"), "-o", dir.file("png")}).code, 0);
  // Export writes JSON beside the pages. Those files are added whole, while the printed output was
  // split into one object a line.
  for (const auto& e : fs::recursive_directory_iterator(dir.file("png")))
    if (e.path().extension() == ".json") objects.push_back(slurp(e.path().string()));
  // Guards the loop below, which would pass without checking much if the commands had printed next
  // to nothing.
  ASSERT_GT(objects.size(), 8u);
  for (const std::string& text : objects) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    EXPECT_EQ(o["version"].toString(), expected) << text;
    // The order of keys has to be seen in the raw text, as a parsed QJsonObject does not keep it.
    // rfind with position 0 can match at the start alone, so it is a prefix test.
    EXPECT_EQ(text.rfind("{\"version\":", 0), 0u) << text;
  }
}

TEST_F(CommandLine, ListAndExtractArchivesByPattern) {
  const std::string slf = dir.file("maps.slf");
  const Outcome list = convert(dir, {"list", slf});
  ASSERT_EQ(list.code, 0) << list.err;
  // The whole listing is compared: the length right-aligned in ten columns, two spaces, then the
  // name just as the archive stores it, backslash included.
  EXPECT_EQ(list.out, "        77  ANIMS\\SHIP.R16\n        47  ART\\OTHER.R16\n         9  readme.txt\n");
  // A pattern without a wildcard, in lower case, still selects ANIMS\SHIP.R16 and leaves out the
  // two other members.
  const Outcome json = convert(dir, {"list", "--json", slf, "--members=anims"});
  ASSERT_EQ(lines(json.out).size(), 1u) << json.out;
  const QJsonObject member = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_EQ(member["member"].toString(), "ANIMS\\SHIP.R16");
  EXPECT_EQ(member["length"].toInt(), 77);
  EXPECT_EQ(member["archive"].toString().toStdString(), slf);

  const Outcome run = convert(dir, {"extract", slf, "-o", dir.file("out"), "--members", "*.r16"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The total counts the selected members, 2, and not the 3 in the archive.
  EXPECT_EQ(run.out, "Extracted 2 of 2 members to " + dir.file("out") + "\n");
  // The archive's name becomes a folder, and the backslash in the member's name separates folders
  // below it.
  EXPECT_EQ(bytes_of(dir.file("out/maps.slf/ANIMS/SHIP.R16")), ship);
  EXPECT_TRUE(fs::exists(dir.file("out/maps.slf/ART/OTHER.R16")));
  EXPECT_FALSE(fs::exists(dir.file("out/maps.slf/readme.txt")));

  // Other bytes are put in the file's place, so that the checks below can tell a file that was
  // kept from one written again.
  put(dir.file("out/maps.slf/ANIMS/SHIP.R16"), note);
  const Outcome again = convert(dir, {"extract", slf, "-o", dir.file("out")});
  // One refused member makes the exit code 1 without ending the run: readme.txt, not extracted
  // before, must now be there.
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("SHIP.R16 exists; not overwritten (--force replaces it)"), std::string::npos) << again.err;
  EXPECT_EQ(bytes_of(dir.file("out/maps.slf/ANIMS/SHIP.R16")), note);
  EXPECT_TRUE(fs::exists(dir.file("out/maps.slf/readme.txt"))) << "the other members are extracted";
  EXPECT_EQ(convert(dir, {"extract", slf, "-o", dir.file("out"), "--force", "-q"}).out, "");
  EXPECT_EQ(bytes_of(dir.file("out/maps.slf/ANIMS/SHIP.R16")), ship);

  // The manifest lies beside the archive's folder and not in it, so it cannot collide with a
  // member.
  EXPECT_TRUE(fs::exists(dir.file("out/maps.slf.manifest")));
  // The other rule, as export has it too: members straight below OUTDIR.
  ASSERT_EQ(convert(dir, {"extract", slf, "-o", dir.file("flat"), "--no-archive-folder", "-q"}).code, 0);
  EXPECT_EQ(bytes_of(dir.file("flat/ANIMS/SHIP.R16")), ship);
  EXPECT_TRUE(fs::exists(dir.file("flat/maps.slf.manifest")));

  EXPECT_EQ(convert(dir, {"list", dir.file("ship.r16")}).code, 1) << "no archive";
}

TEST_F(CommandLine, ExtractKeepsHostileAndRepeatedNamesInside) {
  // The four members cover a path that climbs out, an absolute path, and one name used twice with
  // different contents, so that a lost or swapped copy shows.
  put(dir.file("evil.pak"), pak({{"../../escape", note}, {"/lead", note}, {"twice", ship}, {"twice", note}}));
  // The output lies two folders deep on purpose: "../../escape" taken from deep/er/out/evil.pak
  // would land in deep/er, still below dir, where the search at the end can find it.
  fs::create_directories(dir.file("deep/er"));
  // --force allows files to be replaced, which puts the repeated name to the test: the second
  // "twice" must still not replace the first.
  const Outcome run = convert(dir, {"extract", dir.file("evil.pak"), "-o", dir.file("deep/er/out"), "--force"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("../../escape: the member name is not a safe path; not extracted"), std::string::npos) << run.err;
  // A repeated name without a marker before it takes a suffix: neither is lost.
  EXPECT_EQ(bytes_of(dir.file("deep/er/out/evil.pak/twice")), ship);
  EXPECT_EQ(bytes_of(dir.file("deep/er/out/evil.pak/twice~2")), note);
  // The leading slash is dropped and the member is extracted below the archive's folder.
  EXPECT_TRUE(fs::exists(dir.file("deep/er/out/evil.pak/lead")));
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
}

// JSON is always valid UTF-8: a byte of a file name that is not UTF-8 is written as \udcXX,
// which Python reads back to the name's bytes with os.fsencode.
TEST_F(CommandLine, JsonOfANameThatIsNotUtf8IsValidAndGivesTheBytesBack) {
  // 0xE9 opens a three-byte sequence in UTF-8 and needs continuation bytes after it, but a dot
  // follows, so the name is not valid UTF-8.
  const std::string name = dir.file("caf\xe9.r16");
  put(name, ship);
  const Outcome run = convert(dir, {"info", "--json", name, dir.file("ship.r16")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("caf\\udce9.r16\""), std::string::npos) << run.out;
  const std::string script = dir.file("check.py");
  {
    // The braces end the stream's life, and so flush and close the script, before Python is
    // started on it.
    std::ofstream py(script);
    py << "import json, os, sys\n"
          "data = open(sys.argv[1], 'rb').read()\n"
          "text = data.decode('utf-8')\n"  // strict: fails on any byte that is not UTF-8
          "names = [os.fsencode(json.loads(line)['file']) for line in text.splitlines()]\n"
          "sys.stdout.buffer.write(names[0])\n";
  }
  // The output goes to Python in a file, byte for byte, so that the strict decoding is done on
  // just what the program printed.
  put(dir.file("info.json"), Bytes(run.out.begin(), run.out.end()));
  const Outcome python = run_program(dir, "/usr/bin/python3", {script, dir.file("info.json")});
  EXPECT_EQ(python.code, 0) << python.err;
  // The script writes raw bytes to the buffer below sys.stdout, so no encoding on the way out can
  // hide a difference from the name on disk.
  EXPECT_EQ(python.out, name);
}

}  // namespace
