// The seven entries of the archive-format module and its reports. One archive at a time lives in
// module state, as the hosts expect; the description file is read anew for every trial and name
// query.
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

#include "archive.h"
#include "check.h"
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

// The reports are built whole and handed over as far as text has room.
KESTEL_EXPORT int32_t KESTEL_API Report(int32_t kind, const char* path, char* text, int32_t size, int32_t* findings) {
  if (!g_loaded) return -1;
  std::string report;
  int32_t found = -1;
  if (kind == ARC_REPORT_RECOGNITION) {
    if (!path) return -1;
    for (const std::string& line : kestel::resource::recognition_report(g_module_path, path, true, &found))
      report += line + "\n";
  } else if (kind == ARC_REPORT_DESCRIPTIONS) {
    const std::string ini = path && *path ? std::string(path) : g_ini_path;
    std::vector<std::string> file_problems;
    const std::vector<kestel::resource::SectionReport> sections = kestel::resource::check_descriptions(ini, file_problems);
    found = int32_t(file_problems.size());
    for (const kestel::resource::SectionReport& s : sections) found += int32_t(s.problems.size());
    report = kestel::resource::format_report(ini, sections, file_problems);
  } else {
    return -1;
  }
  if (findings) *findings = found;
  if (text && size > 0) kestel::copy_text(text, size_t(size), report.c_str());
  return report.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(report.size());
}

// The entries must keep the signatures the hosts look them up with.
static_assert(std::is_same_v<decltype(&LoadFormatModule), LoadFormatModuleProc>);
static_assert(std::is_same_v<decltype(&IsArchive), IsArchiveProc>);
static_assert(std::is_same_v<decltype(&OpenArchive), OpenArchiveProc>);
static_assert(std::is_same_v<decltype(&GetArcItem), GetArcItemProc>);
static_assert(std::is_same_v<decltype(&CloseArchive), CloseArchiveProc>);
static_assert(std::is_same_v<decltype(&GetFormatName), GetFormatNameProc>);
static_assert(std::is_same_v<decltype(&GetDefaultCommands), GetDefaultCommandsProc>);
static_assert(std::is_same_v<decltype(&Report), ReportProc>);
