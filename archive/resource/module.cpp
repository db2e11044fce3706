// The seven entries of the archive-format module. One archive at a time lives in module state,
// as the hosts expect; the description file is read anew for every trial and name query.
#include <cstring>
#include <string>
#include <type_traits>

#include "archive.h"
#include "plugin_api/kestel_archive_commands.h"
#include "plugin_api/kestel_archive.h"
#include "description.h"
#include "platform/bytes.h"

namespace {

using kestel::resource::Archive;
using kestel::resource::Description;

constexpr size_t kFormatNameSize = 64;

bool g_loaded = false;
std::string g_module_path;
std::string g_ini_path;
Archive g_archive;
int32_t g_format = -1;

}  // namespace

KESTEL_EXPORT int32_t KESTEL_API LoadFormatModule(const char* modulePath) {
  g_module_path = modulePath ? modulePath : "";
  g_ini_path = kestel::resource::description_path(g_module_path);
  g_loaded = modulePath != nullptr;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API IsArchive(const char* path, const uint8_t* /*data*/, int32_t /*dataSize*/) {
  g_archive.close();
  g_format = -1;
  if (!g_loaded || !path || !g_archive.open(path)) return 0;
  g_format = kestel::resource::recognise(g_archive, g_ini_path);
  if (g_format >= 0) return 1;
  g_archive.close();
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenArchive(const char* /*path*/, int32_t* formatIndex) {
  if (!g_archive.is_open()) return 0;
  g_archive.rewind();
  if (formatIndex) *formatIndex = g_format;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetArcItem(ArcItem* item, void* /*memberInfo*/) {
  return item ? g_archive.next(*item) : ARC_ITEM_END;
}

KESTEL_EXPORT int32_t KESTEL_API CloseArchive(void* /*archiveInfo*/) {
  g_format = -1;
  return g_archive.close() ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatName(int32_t formatIndex, char* name, char* extension) {
  if (!g_loaded || formatIndex < 0 || !name || !extension) return 0;
  const std::vector<std::string> names = kestel::resource::section_names(g_ini_path);
  if (size_t(formatIndex) >= names.size()) return 0;
  Description d(g_ini_path, names[size_t(formatIndex)]);
  std::string type = d.text("TypeName", kFormatNameSize - 1, d.section());
  kestel::copy_text(name, kFormatNameSize, type.c_str());
  kestel::copy_text(extension, ARC_ITEM_NAME_SIZE, d.text("Extension", ARC_ITEM_NAME_SIZE - 1).c_str());
  return name[0] != 0 ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetDefaultCommands(int32_t /*formatIndex*/, int32_t command, char* dest) {
  if (!g_loaded) return 0;
  return kestel::archive::default_command(g_module_path, command, dest);
}

// The entries must keep the signatures the hosts look them up with.
static_assert(std::is_same_v<decltype(&LoadFormatModule), LoadFormatModuleProc>);
static_assert(std::is_same_v<decltype(&IsArchive), IsArchiveProc>);
static_assert(std::is_same_v<decltype(&OpenArchive), OpenArchiveProc>);
static_assert(std::is_same_v<decltype(&GetArcItem), GetArcItemProc>);
static_assert(std::is_same_v<decltype(&CloseArchive), CloseArchiveProc>);
static_assert(std::is_same_v<decltype(&GetFormatName), GetFormatNameProc>);
static_assert(std::is_same_v<decltype(&GetDefaultCommands), GetDefaultCommandsProc>);
