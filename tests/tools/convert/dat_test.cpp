// kestel-convert on DAT archives: members unpacked by the falldat module through its Extract
// give the same pictures as the loose files, and nothing of the unpacking is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "testing/dat_writer.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using kestel::falldat::WriteMember;

// The corpus's FRMs where it is at hand, else one written here.
std::map<std::string, kestel::samples::Bytes> frms() {
  // The map is keyed by file name, so callers walk the FRMs in name order whatever order they were
  // added in.
  std::map<std::string, kestel::samples::Bytes> out;
  const char* corpus = std::getenv("KESTEL_CORPUS");
  // A null pointer must not reach the std::string constructor, hence the fallback to "". Without
  // the variable this gives "/frm", which the test of corpus below keeps from being used.
  const std::string dir = std::string(corpus ? corpus : "") + "/frm";
  if (corpus && fs::is_directory(dir)) {
    for (const char* name : {"actioni.frm", "iface.frm", "chadn.frm", "mvenum.frm"}) out[name] = bytes_of(dir + "/" + name);
  } else {
    // The 12 bytes are 4 x 3, one for each pixel of the frame.
    out["hero.frm"] = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  }
  return out;
}

TEST(DatArchives, MembersExportLikeTheLooseFilesAndLeaveNothingBehind) {
  TempDir dir;
  fs::create_directories(dir.file("loose"));
  fs::create_directories(dir.file("tmp"));
  std::vector<WriteMember> members;
  int n = 0;
  for (const auto& [name, bytes] : frms()) {
    put(dir.file("loose/" + name), bytes);
    // The flag alternates, true for the first member, so a corpus of four FRMs gives two of each
    // kind; the single fallback FRM only gets true.
    members.push_back(WriteMember("art\\intrface\\" + name, bytes, n++ % 2 == 0));
  }
  // The text member is there to be counted as one that no plug-in takes.
  members.push_back(WriteMember("text\\readme.txt", {'h', 'i'}, true));
  put(dir.file("master.dat"), kestel::falldat::write_dat2(members));
  put(dir.file("fallout1.dat"), kestel::falldat::write_dat1(members));
  // This export is the reference for the comparison, made before TMPDIR is redirected.
  ASSERT_EQ(convert(dir, {"export", dir.file("loose"), "-o", dir.file("loose-out")}).code, 0);

  // The scratch files of the unpacking go to TMPDIR, which must be empty again afterwards.
  setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  const Outcome run = convert(dir, {"export", dir.file("master.dat"), dir.file("fallout1.dat"), "-o", dir.file("out")});
  // Restored before the assertion, because a failing ASSERT_EQ returns at once and would leave
  // TMPDIR set for later tests.
  unsetenv("TMPDIR");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
  size_t pngs = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("loose-out"))) {
    const std::string png = e.path().filename().string();
    for (const char* archive : {"master.dat", "fallout1.dat"}) {
      const std::string got = slurp(dir.file(std::string("out/") + archive + "/art/intrface/" + png));
      // Two empty results would compare equal, so emptiness is checked separately.
      EXPECT_FALSE(got.empty()) << archive << " " << png;
      EXPECT_EQ(got, slurp(e.path().string())) << archive << " " << png;
    }
    ++pngs;
  }
  // With no loose output the loop would check nothing and still pass.
  EXPECT_GT(pngs, 0u);

  const Outcome info = convert(dir, {"info", dir.file("master.dat"), dir.file("fallout1.dat")});
  ASSERT_EQ(info.code, 0) << info.err;
  // Every member but the text file is a picture: the one fallback FRM gives "2 members, 1
  // pictures", four corpus FRMs give "5 members, 4 pictures".
  const std::string counts = " archive, " + std::to_string(members.size()) + " members, " +
                             std::to_string(members.size() - 1) + " pictures, 1 members no plug-in takes\n";
  EXPECT_NE(info.out.find(dir.file("master.dat") + ": Fallout 2 DAT" + counts), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(dir.file("fallout1.dat") + ": Fallout 1 DAT" + counts), std::string::npos) << info.out;
}

// --module may be given several times; only the modules named are used, in that order.
TEST(DatArchives, ModulesNamedOnTheCommandLine) {
  TempDir dir;
  const auto hero = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  put(dir.file("game.dat"), kestel::falldat::write_dat2({WriteMember("HERO.FRM", hero, true)}));
  put(dir.file("doom.wad"), kestel::samples::wad({{"HERO.FRM", hero}}));
  const std::string resource = bin_dir() + "/resource.so", falldat = bin_dir() + "/falldat.so";
  const std::string dat = dir.file("game.dat"), wad = dir.file("doom.wad");

  EXPECT_EQ(convert(dir, {"info", dat, wad, "--module", resource, "--module", falldat}).code, 0);
  // Each archive is now tried with only the other format's module, so a refusal shows that the
  // unnamed module was not used.
  const Outcome only_resource = convert(dir, {"info", dat, "--module", resource});
  EXPECT_EQ(only_resource.code, 1);
  EXPECT_NE(only_resource.err.find("it is no archive"), std::string::npos) << only_resource.err;
  EXPECT_EQ(convert(dir, {"info", wad, "--module", falldat}).code, 1);
}

// A member whose stream is corrupt is an error line; the others are still exported.
TEST(DatArchives, CorruptMemberIsAnErrorAndTheRestIsExported) {
  TempDir dir;
  const auto hero = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  std::vector<uint8_t> broken = kestel::falldat::deflate_bytes({hero.data(), hero.size()});
  // XOR with 0xFF flips all eight bits, so the byte changes whatever its value was.
  broken[4] ^= 0xFF;
  // The corrupt member comes first, so exporting the second shows that the run goes on after the
  // error.
  put(dir.file("game.dat"),
      kestel::falldat::write_dat2({WriteMember("a\\bad.frm", hero, true, broken), WriteMember("b\\good.frm", hero, true)}));
  const Outcome run = convert(dir, {"export", dir.file("game.dat"), "-o", dir.file("out")});
  // One failed member makes the exit code 1 even though the other was written.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find(dir.file("game.dat") + ":a\\bad.frm: the archive module cannot unpack it"), std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(dir.file("out/game.dat/b/good.frm.page0.png")));
  // Not even the directory of the failed member may appear.
  EXPECT_FALSE(fs::exists(dir.file("out/game.dat/a")));
}

// A zlib bomb: a member of 4 MB of stream that holds, and claims, 4,000 MB. No picture is that
// large, so info and export pass it over without unpacking it: quickly, in little memory (the
// peak measured by Python's view of the child), with no scratch file anywhere.
TEST(DatArchives, AZlibBombIsPassedOverQuicklyInLittleMemory) {
  TempDir dir;
  fs::create_directories(dir.file("tmp"));
  const auto hero = kestel::samples::frm({{4, 3, std::vector<uint8_t>(12, 7)}});
  constexpr uint32_t kClaim = 4000u << 20;
  std::vector<uint8_t> dat = kestel::falldat::write_dat2(
      {WriteMember("ART\\BOMB.FRM", {}, true, kestel::falldat::deflate_zeros(kClaim)), WriteMember("ART\\HERO.FRM", hero, true)});
  const size_t dir_at = dat.size() - 8 - kestel::ByteView(dat.data(), dat.size()).u32le(dat.size() - 8);
  kestel::put_u32le(&dat[dir_at + 4 + 4 + 12 + 1], kClaim);  // BOMB.FRM's claim: what its stream holds
  ASSERT_GT(dat.size(), size_t(3) << 20);
  put(dir.file("game.dat"), dat);
  const std::string script =
      "import resource, subprocess, sys, time\n"
      "t = time.monotonic()\n"
      "r = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)\n"
      "sys.stdout.write(r.stdout.decode())\n"
      "print('code %d seconds %.1f kilobytes %d' % (r.returncode, time.monotonic() - t,\n"
      "      resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", dir.file("game.dat")},
        std::vector<std::string>{"export", dir.file("game.dat"), "-o", dir.file("out")}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all = {"-c", script, bin_dir() + "/kestel-convert"};
    all.insert(all.end(), args.begin(), args.end());
    setenv("TMPDIR", dir.file("tmp").c_str(), 1);
    const Outcome run = run_program(dir, "/usr/bin/python3", all);
    unsetenv("TMPDIR");
    ASSERT_EQ(run.code, 0) << run.err;
    int code = -1;
    double seconds = 0;
    long kilobytes = 0;
    const size_t at = run.out.rfind("code ");
    ASSERT_NE(at, std::string::npos) << run.out;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "code %d seconds %lf kilobytes %ld", &code, &seconds, &kilobytes), 3);
    EXPECT_EQ(code, 0) << run.out;
    // Unpacking it would take 4,000 MB and, at the least, seconds; the run takes neither.
    EXPECT_LT(seconds, 20) << run.out;
    EXPECT_LT(kilobytes, 400 * 1024) << run.out;
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
    if (args[0] == "info") {
      EXPECT_NE(run.out.find("2 members, 1 pictures, 1 members no plug-in takes"), std::string::npos) << run.out;
    }
  }
  EXPECT_TRUE(fs::exists(dir.file("out/game.dat/ART/HERO.FRM.page0.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/game.dat/ART/BOMB.FRM.page0.png")));
}

// pack writes a Fallout 2 DAT that an independent reader of the layout (Python, here) reads
// back: 1,000 members (stored, deflated, empty), each the bytes of its file under its name in DAT
// form (backslashes, the case as given). add-member then delete-member of the same member gives
// the archive back byte for byte, and Ostrak's d (falldat's Delete) takes one member out.
TEST(DatArchives, PackAddAndDeleteAsAnIndependentReaderReadsThem) {
  TempDir dir;
  const std::string script = dir.file("dat.py");
  {
    std::ofstream py(script);
    py << "import os, random, struct, subprocess, sys, zlib\n"
          "convert, ostrak, falldat, d = sys.argv[1:5]\n"
          "def run(*args):\n"
          "    r = subprocess.run(list(args), capture_output=True, text=True)\n"
          "    assert r.returncode == 0, (args, r.stdout, r.stderr)\n"
          "def read(path):\n"
          "    b = open(path, 'rb').read()\n"
          "    dir_size, total = struct.unpack('<II', b[-8:])\n"
          "    assert total == len(b)\n"
          "    at = len(b) - 8 - dir_size\n"
          "    count, = struct.unpack('<I', b[at:at + 4]); at += 4\n"
          "    out = []\n"
          "    for _ in range(count):\n"
          "        n, = struct.unpack('<I', b[at:at + 4]); name = b[at + 4:at + 4 + n].decode(); at += 4 + n\n"
          "        method, size, packed, offset = struct.unpack('<BIII', b[at:at + 13]); at += 13\n"
          "        data = b[offset:offset + packed]\n"
          "        out.append((name, zlib.decompress(data) if method == 1 else data[:size]))\n"
          "        assert len(out[-1][1]) == size\n"
          "    assert at == len(b) - 8\n"
          "    return out\n"
          "random.seed(3)\n"
          "want = []\n"
          "for i in range(1000):\n"
          "    name = 'Art/Crit%d/m%04d.%s' % (i % 7, i, 'FRM' if i % 3 else 'txt')\n"
          "    kind = i % 4\n"
          "    data = b'' if i % 97 == 0 else bytes(random.randrange(256) for _ in range(random.randrange(1, 300))) if kind == 0 else (b'vault %d ' % i) * random.randrange(1, 60)\n"
          "    os.makedirs(os.path.dirname(os.path.join(d, 'in', name)), exist_ok=True)\n"
          "    open(os.path.join(d, 'in', name), 'wb').write(data)\n"
          "    want.append((name.replace('/', '\\\\'), data))\n"
          "run(convert, 'pack', d + '/out.dat', d + '/in', '--format', 'Fallout 2 DAT')\n"
          "got = read(d + '/out.dat')\n"
          "assert sorted(got) == sorted(want), (len(got), len(want))\n"
          "run(convert, 'pack', d + '/plain.dat', d + '/in')\n"
          "assert read(d + '/plain.dat') == got  # a .dat is a Fallout 2 DAT unless told\n"
          "methods = open(d + '/out.dat', 'rb').read()\n"
          "open(d + '/extra.bin', 'wb').write(b'extra' * 100)\n"
          "run(convert, 'add-member', d + '/out.dat', d + '/extra.bin', '-o', d + '/two.dat')\n"
          "assert read(d + '/two.dat') == got + [('extra.bin', b'extra' * 100)]\n"
          "run(convert, 'delete-member', d + '/two.dat', 'extra.bin', '-o', d + '/three.dat')\n"
          "assert open(d + '/three.dat', 'rb').read() == open(d + '/out.dat', 'rb').read()\n"
          "gone = got[10][0]\n"
          "run(ostrak, falldat, 'd', d + '/two.dat', gone)\n"
          "assert read(d + '/two.dat') == [g for g in got if g[0] != gone] + [('extra.bin', b'extra' * 100)]\n"
          "print('ok', len(got))\n";
  }
  const Outcome python = run_program(dir, "/usr/bin/python3", {script, bin_dir() + "/kestel-convert", bin_dir() + "/Ostrak",
                                                               bin_dir() + "/falldat.so", dir.path()});
  EXPECT_EQ(python.code, 0) << python.err;
  EXPECT_EQ(python.out, "ok 1000\n");
  // The module reads what it wrote: extracted, every member is its file again.
  ASSERT_EQ(convert(dir, {"extract", dir.file("out.dat"), "-o", dir.file("x")}).code, 0);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("in"))) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(slurp(dir.file("x/out.dat/" + fs::relative(e.path(), dir.file("in")).string())), slurp(e.path().string()))
        << e.path();
  }
  EXPECT_EQ(files, 1000u);
}

}  // namespace

// Enough members for extract to share them out among workers: what each member gave is still
// told in member order, once, and every other member is written whole; the manifest keeps the
// written members' order.
TEST(DatArchives, ExtractInWorkersTellsEachMemberInOrder) {
  TempDir dir;
  std::vector<WriteMember> members;
  std::vector<std::string> bytes;
  for (int i = 0; i < 300; ++i) {
    std::string data(size_t(100 + i * 7), char('a' + i % 26));
    bytes.push_back(data);
    const std::string name = "f" + std::to_string(i % 4) + "\\m" + std::to_string(i) + ".txt";
    std::vector<uint8_t> raw(data.begin(), data.end());
    if (i == 5) {
      std::vector<uint8_t> broken = kestel::falldat::deflate_bytes({raw.data(), raw.size()});
      broken[4] ^= 0xFF;
      members.push_back(WriteMember(name, raw, true, broken));
    } else {
      members.push_back(WriteMember(i == 250 ? "..\\..\\escape.txt" : name, raw, i % 3 != 0));
    }
  }
  put(dir.file("game.dat"), kestel::falldat::write_dat2(members));
  fs::create_directories(dir.file("out/game.dat/f0"));
  put(dir.file("out/game.dat/f0/m200.txt"), {'o', 'l', 'd'});
  const Outcome run = convert(dir, {"extract", dir.file("game.dat"), "-o", dir.file("out")});
  EXPECT_EQ(run.code, 1);
  const std::string dat = dir.file("game.dat");
  const std::vector<std::string> lines = {
      dat + ":f1\\m5.txt: the archive module cannot unpack it",
      dir.file("out/game.dat/f0/m200.txt") + " exists; not overwritten",
      dat + ":..\\..\\escape.txt: the member name is not a safe path; not extracted",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = run.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.err;
    at = found + line.size();
  }
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
  EXPECT_NE(run.out.find("Extracted 297 of 300 members"), std::string::npos) << run.out;
  EXPECT_EQ(slurp(dir.file("out/game.dat/f0/m200.txt")), "old");
  std::string manifest = slurp(dir.file("out/game.dat.manifest")), expected;
  for (int i = 0; i < 300; ++i) {
    if (i == 5 || i == 200 || i == 250) continue;
    const std::string name = "f" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".txt";
    EXPECT_EQ(slurp(dir.file("out/game.dat/" + name)), bytes[size_t(i)]) << name;
    expected += "game.dat/" + name + "\n";
  }
  std::string relatives;
  for (size_t p = manifest.find("\tgame.dat/"); p != std::string::npos; p = manifest.find("\tgame.dat/", p + 1))
    relatives += manifest.substr(p + 1, manifest.find('\n', p) - p);
  EXPECT_EQ(relatives, expected);
}
