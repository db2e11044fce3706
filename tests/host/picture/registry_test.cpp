/*
 * Checks which libraries the plug-in registry takes from a directory, in what order, and what it
 * answers afterwards. A test copies prebuilt plug-ins into a temporary directory, constructs
 * PicPlugins on it, then inspects the entries or calls through them by index. Where ktp is loaded,
 * its log shows which calls got through; Take empties that log, so an expected text covers the
 * calls since the previous Take.
 */
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/dir.h"
#include "host/picture/picplugins.h"

using namespace kestel;
using namespace host_test;

namespace {

class RegistryTest : public HostTest {};

// FileName is compared as text, since the other side is a std::string. A name that was not loaded
// gives -1, so callers that pass the result straight to entry depend on the library being there.
int32_t IndexOf(const PicPlugins& plugins, const std::string& name) {
  for (int32_t i = 0; i < plugins.count(); ++i)
    if (plugins.entry(i).FileName == name) return i;
  return -1;
}

TEST_F(RegistryTest, LoadsEveryLibraryInNameOrderAndSkipsBrokenOnes) {
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"ktp", "no_exports", "formats_only"});
  // Three things that must not become entries: a .so name whose bytes are no library, a file with
  // another extension, and a directory whose name ends in .so.
  WriteFile(dir + "broken.so", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
  WriteFile(dir + "readme.txt", {'x'});
  std::filesystem::create_directory(dir + "folder.so");

  PicPlugins plugins(dir);
  std::vector<std::string> loaded;
  for (int32_t i = 0; i < plugins.count(); ++i) loaded.push_back(plugins.entry(i).FileName);
  EXPECT_EQ(loaded, (std::vector<std::string>{"formats_only.so", "ktp.so", "no_exports.so"}));
  ASSERT_EQ(plugins.count(), 3);

  // GetPluginInfo ran once, before anything else, with the one services table.
  KtpLog log(dir);
  EXPECT_EQ(log.Take(), "GetPluginInfo;");
  const PluginEntry& ktp = plugins.entry(IndexOf(plugins, "ktp.so"));
  EXPECT_NE(ktp.IsPicture, nullptr);
  EXPECT_NE(ktp.CreatePage, nullptr);
  // ktp has no CreatePicture export: a missing function leaves a null pointer and does not keep
  // the library out.
  EXPECT_EQ(ktp.CreatePicture, nullptr);
  EXPECT_TRUE(plugins.HasCreatePage(IndexOf(plugins, "ktp.so")));
  EXPECT_FALSE(plugins.HasDeletePage(IndexOf(plugins, "formats_only.so")));
}

TEST_F(RegistryTest, ALibraryWithoutExportsIsRegisteredButTakesNothing) {
  TempDir tmp;
  PicPlugins plugins(PluginDir(tmp, {"no_exports"}));
  ASSERT_EQ(plugins.count(), 1);
  const PluginEntry& e = plugins.entry(0);
  EXPECT_STREQ(e.FileName, "no_exports.so");
  EXPECT_TRUE(e.Module.is_loaded());
  for (const void* p :
       {(const void*)e.IsPicture, (const void*)e.OpenPicture, (const void*)e.ClosePicture,
        (const void*)e.OpenPage, (const void*)e.GetLine, (const void*)e.GetPalette,
        (const void*)e.GetFormatInfo, (const void*)e.CreatePicture, (const void*)e.CreatePage,
        (const void*)e.DeletePage, (const void*)e.GetPluginInfo})
    EXPECT_EQ(p, nullptr);
  // These bytes carry the signature ktp looks for, but with no IsPicture to ask the search ends at
  // -1.
  const uint8_t data[] = {'K', 'T', 'P', '1'};
  EXPECT_EQ(plugins.Find("x.ktp", data, 4), -1);
  FormatInfo info{};
  EXPECT_EQ(plugins.GetFormatInfo(0, 0, &info), 0);
  EXPECT_FALSE(plugins.HasCreatePage(0));
}

// Name order, ASCII case not counting, whatever order the directory search gives: the same
// plug-in wins on every machine.
TEST_F(RegistryTest, TheFirstLibraryByNameWinsWhenTwoAccept) {
  // The pairs pin down the comparison. By plain byte values B (0x42) would come before a (0x61),
  // so a.so, B.so needs case folding. The underscore (0x5F) lies between the two alphabets: a.so
  // comes before _x.so only when letters are folded to upper case, where A is 0x41. Zz.so precedes
  // zza.so because the dot (0x2E) sorts below a letter.
  struct Case {
    const char* first;
    const char* second;  // names the two accepting libraries are copied under
  } cases[] = {{"a.so", "b.so"}, {"B.so", "c.so"}, {"a.so", "B.so"}, {"Zz.so", "zza.so"}, {"a.so", "_x.so"}};
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = PluginDir(tmp, {});
    // The second name is made first, so that creation order does not give the answer.
    std::filesystem::copy_file(std::string(HOST_TEST_PLUGIN_DIR) + "/accept_b.so", dir + c.second);
    std::filesystem::copy_file(std::string(HOST_TEST_PLUGIN_DIR) + "/accept_a.so", dir + c.first);
    PicPlugins plugins(dir);
    ASSERT_EQ(plugins.count(), 2);
    EXPECT_STREQ(plugins.entry(0).FileName, c.first);
    EXPECT_STREQ(plugins.entry(1).FileName, c.second);
  }
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"accept_a", "accept_b"});
  PicPlugins plugins(dir);
  const uint8_t data[] = {1, 2, 3};
  const int32_t found = plugins.Find("", data, 3);
  ASSERT_EQ(found, 0);
  EXPECT_STREQ(plugins.entry(found).FileName, "accept_a.so");
  PictureInfo info{};
  EXPECT_EQ(plugins.OpenPicture(found, const_cast<uint8_t*>(data), 3, &info), 1);
  EXPECT_EQ(info.Bits, 24);
}

TEST_F(RegistryTest, ALibraryWithoutIsPictureStillListsItsFormats) {
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"formats_only"});
  PicPlugins plugins(dir);
  ASSERT_EQ(plugins.count(), 1);
  const uint8_t data[] = {0};
  // The name fits the mask *.aaa, yet masks play no part in recognition: without IsPicture the
  // library is passed over.
  EXPECT_EQ(plugins.Find("a.aaa", data, 1), -1);

  // Listed as the open dialog does: one record cleared once, entries until the first refusal.
  FormatInfo info{};
  std::vector<std::string> listed;
  for (int32_t entry = 0; plugins.GetFormatInfo(0, entry, &info); ++entry)
    listed.push_back(std::string(info.FormatName) + " " + info.Mask);
  EXPECT_EQ(listed, (std::vector<std::string>{"First *.aaa", "Second *.bbb"}));
}

TEST_F(RegistryTest, ForwardersWithoutAPluginCallNothing) {
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"ktp", "no_exports"});
  PicPlugins plugins(dir);
  const int32_t none = IndexOf(plugins, "no_exports.so");
  KtpLog log(dir);
  log.Take();
  uint8_t data[16] = {};
  PictureInfo pic{};
  PageInfo page{};
  PaletteEntry palette[KESTEL_PALETTE_ENTRIES] = {};
  FormatInfo format{};
  uint8_t line[4] = {};
  const uint8_t* rows[1] = {line};
  // Three ways of having no plug-in: the -1 that Find gives, a registered library whose function
  // pointers are null, and an index one past the last entry. OpenPage and DeletePage report
  // failure as -1 because 0 is a success for OpenPage and DeletePage returns a length; the other
  // calls with a result give 0.
  for (int32_t plugin : {-1, none, plugins.count()}) {
    SCOPED_TRACE(plugin);
    EXPECT_EQ(plugins.OpenPicture(plugin, data, 16, &pic), 0);
    plugins.ClosePicture(plugin);
    EXPECT_EQ(plugins.OpenPage(plugin, 0, &page), -1);
    EXPECT_EQ(plugins.GetLine(plugin, line, 1), 0);
    EXPECT_EQ(plugins.GetPalette(plugin, palette), 0);
    EXPECT_EQ(plugins.GetFormatInfo(plugin, 0, &format), 0);
    EXPECT_EQ(plugins.CreatePage(plugin, 0, rows, &page), 0);
    EXPECT_EQ(plugins.DeletePage(plugin, 0), -1);
    EXPECT_FALSE(plugins.HasCreatePage(plugin));
    EXPECT_FALSE(plugins.HasDeletePage(plugin));
  }
  EXPECT_EQ(log.Take(), "");  // the ktp plug-in was never reached
}

TEST_F(RegistryTest, FindPassesTheNameAndTruthValuesAreNormalised) {
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"ktp"});
  PicPlugins plugins(dir);
  KtpLog log(dir);
  log.Take();
  KtpPicture pic;
  pic.pages.push_back(SolidPage(2, 1, 2, 1, 7));
  std::vector<uint8_t> bytes = Encode(pic);
  EXPECT_EQ(plugins.Find("tiles.ktp", bytes.data(), int32_t(bytes.size())), 0);
  // A null name must reach the plug-in as an empty string: ktp joins it to a std::string, which
  // needs a real pointer. Five bytes are fewer than the 12 of the KTP header.
  EXPECT_EQ(plugins.Find(nullptr, bytes.data(), 5), -1);  // too short to be one
  EXPECT_EQ(log.Take(), "IsPicture tiles.ktp;IsPicture ;");
  PictureInfo info{};
  EXPECT_EQ(plugins.OpenPicture(0, bytes.data(), int32_t(bytes.size()), &info), 1);
  EXPECT_EQ(info.PageCount, 1);
  PageInfo page{};
  EXPECT_EQ(plugins.OpenPage(0, 3, &page), -1);  // the export's own result
  EXPECT_EQ(plugins.OpenPage(0, 0, &page), 0);
}

TEST_F(RegistryTest, AnEmptyDirectoryTextSearchesTheCurrentDirectory) {
  TempDir tmp;
  const std::string dir = PluginDir(tmp, {"formats_only"});
  // The current directory belongs to the whole process, so it is saved and put back for the tests
  // that follow, and before the temporary directory it points into is removed.
  const auto saved = current_directory();
  ASSERT_TRUE(saved);
  ASSERT_TRUE(set_current_directory(dir));
  {
    PicPlugins plugins("");
    ASSERT_EQ(plugins.count(), 1);
    EXPECT_STREQ(plugins.entry(0).FileName, "formats_only.so");
  }
  ASSERT_TRUE(set_current_directory(*saved));
  // A directory that does not exist gives an empty registry, not a failure.
  PicPlugins none(tmp.path() + "/missing/");
  EXPECT_EQ(none.count(), 0);
}

}  // namespace
