// The formats table says what every plug-in in Formats/ reports through GetFormatInfo, entry
// for entry, and no more: a plug-in entry without a row, a row the plug-ins do not report, or a
// row whose names differ from the plug-in's fails here rather than in a file manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "formats/table.h"
#include "platform/bytes.h"
#include "testing/picture_plugin.h"

namespace kestel {
namespace {

using test::PicturePlugin;
// entry -> FormatName, TypeName, Mask
using Entries = std::map<int32_t, std::tuple<std::string, std::string, std::string>>;

// The plug-ins of the build's Formats folder, by name.
std::set<std::string> built_plugins() {
  std::set<std::string> names;
  const std::filesystem::path dir = test::bin_from_environment() + "/Formats";
  for (const auto& file : std::filesystem::directory_iterator(dir))
    if (file.path().extension() == library_suffix()) names.insert(file.path().stem().string());
  return names;
}

Entries reported(const PicturePlugin& plugin) {
  Entries entries;
  FormatInfo info{};
  // Entries run from 0 to the first the plug-in refuses; a bound keeps a faulty one finite.
  for (int32_t entry = 0; entry < 4096 && plugin.GetFormatInfo(entry, &info); ++entry, info = {}) {
    entries[entry] = {text_field(info.FormatName, sizeof info.FormatName),
                      text_field(info.TypeName, sizeof info.TypeName), text_field(info.Mask, sizeof info.Mask)};
  }
  return entries;
}

Entries listed(const std::string& plugin) {
  Entries entries;
  for (const formats::PictureEntry& row : formats::kPictureEntries)
    if (plugin == row.plugin) entries[row.entry] = {row.format, row.type, row.mask};
  return entries;
}

TEST(FormatsTable, ListsExactlyWhatEveryPluginReports) {
  const std::set<std::string> built = built_plugins();
  ASSERT_FALSE(built.empty());
  for (const std::string& name : built) {
    SCOPED_TRACE(name);
    PicturePlugin plugin(name);
    ASSERT_TRUE(plugin.is_loaded()) << plugin.error;
    EXPECT_EQ(listed(name), reported(plugin)) << "formats/formats.toml and " << name << "'s GetFormatInfo differ";
  }
  for (const formats::PictureEntry& row : formats::kPictureEntries)
    EXPECT_TRUE(built.count(row.plugin)) << "the table names " << row.plugin << ", which is not in Formats/";
}

TEST(FormatsTable, EveryNewKindIsAnEntryThatCreatesPictures) {
  for (const formats::NewKind& kind : formats::kNewKinds) {
    SCOPED_TRACE(kind.name);
    const formats::PictureEntry* found = nullptr;
    for (const formats::PictureEntry& row : formats::kPictureEntries)
      if (row.entry == kind.entry && std::string(row.mask) == kind.mask) found = &row;
    ASSERT_TRUE(found);
    PicturePlugin plugin(found->plugin);
    ASSERT_TRUE(plugin.is_loaded()) << plugin.error;
    EXPECT_TRUE(plugin.CreatePicture) << found->plugin << " has no CreatePicture";
  }
}

}  // namespace
}  // namespace kestel
