// The seven entries of the archive-format module, its reports, Delete and the writing pair. One
// archive at a time lives in module state, as the hosts expect; the description file is read
// anew for every trial and name query.
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

#include "archive/new_members.h"
#include "archive.h"
#include "check.h"
#include "plugin_api/kestel_archive_commands.h"
#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "description.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "writer.h"

namespace {

using kestel::resource::Archive;
using kestel::resource::Description;

// Includes the final zero, hence the limit of 63 characters in GetFormatName. The host's name
// buffer must hold this many bytes.
constexpr size_t kFormatNameSize = 64;

bool g_loaded = false;
std::string g_module_path;
std::string g_ini_path;
// Shared by the entries: IsArchive opens it, OpenArchive rewinds it, GetArcItem advances it,
// Delete replaces its contents and CloseArchive ends it. A second IsArchive drops whatever was
// open, so calls for two archives cannot be interleaved.
Archive g_archive;
int32_t g_format = -1;
std::string g_archive_path;
// g_archive is opened on a ByteView of these bytes, which owns nothing, so IsArchive and
// CloseArchive close the archive before they empty this.
std::vector<uint8_t> g_written;  // the archive as Delete last wrote it, listed from memory

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Has to come first. A null path leaves g_loaded false, and IsArchive, GetFormatName, Report and
// the writing entries then refuse to work.
KESTEL_EXPORT int32_t KESTEL_API LoadFormatModule(const char* modulePath) {
  g_module_path = modulePath ? modulePath : "";
  g_ini_path = kestel::resource::description_path(g_module_path);
  g_loaded = modulePath != nullptr;
  return 0;
}

// Decides by trying the sections on the file itself; the data passed in is not looked at. On
// success the archive stays open with g_format set, which OpenArchive and Delete depend on. On
// failure nothing stays open.
KESTEL_EXPORT int32_t KESTEL_API IsArchive(const char* path, const uint8_t* /*data*/, int32_t /*dataSize*/) {
  g_archive.close();
  g_written = {};
  g_format = -1;
  if (!g_loaded || !path || !g_archive.open(path)) return 0;
  g_format = kestel::resource::recognise(g_archive, g_ini_path);
  if (g_format >= 0) {
    g_archive_path = path;
    return 1;
  }
  g_archive.close();
  return 0;
}

// Opens nothing and ignores its path: it succeeds only while the archive that IsArchive accepted
// is still open, and restarts the listing from its first member.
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
  const bool closed = g_archive.close();
  g_written = {};
  return closed ? 1 : 0;
}

// formatIndex is a position in section_names, the same number OpenArchive hands out. The section's
// name replaces an absent TypeName; an empty TypeName gives an empty name and the result 0.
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
  // Means the section's index for a recognition report, with -1 for none, but the number of
  // problems for a report on descriptions.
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
  // The full length without the final zero, whatever fitted into text. A caller can ask with a
  // null text first and then pass a buffer one byte larger than the result.
  return report.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(report.size());
}

KESTEL_EXPORT int32_t KESTEL_API CanWriteFormat(int32_t formatIndex, char* why, int32_t whySize) {
  // Stands for the case that the module is not loaded; the branches below replace it. On success
  // why receives an empty string.
  std::string reason = "the module has not been told its path";
  bool can = false;
  if (g_loaded) {
    const std::vector<std::string> names = kestel::resource::section_names(g_ini_path);
    if (formatIndex < 0 || size_t(formatIndex) >= names.size())
      reason = "there is no format " + std::to_string(formatIndex);
    else
      can = kestel::resource::writable(Description(g_ini_path, names[size_t(formatIndex)]), &reason);
  }
  if (why && whySize > 0) kestel::copy_text(why, size_t(whySize), can ? "" : reason.c_str());
  return can ? 1 : 0;
}

KESTEL_EXPORT void KESTEL_API SetWriteProgress(ArcWriteProgressProc progress, void* context) {
  kestel::archive::write_progress() = {progress, context};
}

KESTEL_EXPORT int32_t KESTEL_API WriteArchive(const char* path, int32_t formatIndex, const ArcNewMember* members,
                                              int32_t count, char* message, int32_t messageSize) {
  kestel::archive::WriteFailure f;
  if (!g_loaded || !path)
    f = kestel::archive::write_failure(ARC_WRITE_ARGUMENT, "no path, or the module has not been told its own");
  else
    f = kestel::resource::write_archive(g_ini_path, formatIndex, members, count,
                                        g_archive.is_open() ? &g_archive : nullptr, path);
  return kestel::archive::report(f, message, messageSize);
}

// The archive is written again without the member; the listing then goes on from the new file
// with the member that followed it.
KESTEL_EXPORT int32_t KESTEL_API Delete(const char* memberName) {
  if (!memberName || !g_archive.is_open() || g_format < 0) return -1;
  std::vector<Archive::Member> members;
  if (!g_archive.members(members)) return -1;
  const std::string_view name = memberName;
  const int64_t delivered = g_archive.position() - 1;
  // Names may repeat, so the member GetArcItem delivered last is tried first. With the same name
  // at 1 and 4 and position 5, delivered is 4 and that one goes. Otherwise the first exact match
  // is taken, and only then the first that differs in case.
  int64_t gone = -1;
  if (delivered >= 0 && size_t(delivered) < members.size() && members[size_t(delivered)].name == name) gone = delivered;
  for (size_t i = 0; gone < 0 && i < members.size(); ++i)
    if (members[i].name == name) gone = int64_t(i);
  for (size_t i = 0; gone < 0 && i < members.size(); ++i)
    if (same_ignoring_case(members[i].name, name)) gone = int64_t(i);
  if (gone < 0) return -1;

  // The kept members are named by their old index and taken from the open archive: deleting 1 of 4
  // passes on 0, 2 and 3 in that order.
  std::vector<ArcNewMember> kept;
  kept.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i)
    if (int64_t(i) != gone) kept.push_back({nullptr, ARC_FROM_ARCHIVE, int32_t(i), nullptr, 0, nullptr});
  // A buffer of its own, because after an earlier Delete g_archive is itself open on g_written,
  // which must stay intact while the new archive is built from it.
  std::vector<uint8_t> written;
  if (kestel::resource::write_archive(g_ini_path, g_format, kept.data(), int32_t(kept.size()), &g_archive,
                                      g_archive_path, true, &written) ||
      written.size() > size_t(INT32_MAX))
    return -1;

  // The new archive is listed from its bytes here: where it was written over the old in place,
  // the file keeps its old length until its holder cuts it. The listing stands where it stood,
  // less the member gone.
  const int64_t resume = g_archive.position() - (gone < g_archive.position() ? 1 : 0);
  const Description d(g_ini_path, kestel::resource::section_names(g_ini_path)[size_t(g_format)]);
  g_written = std::move(written);
  g_archive.open_memory(kestel::ByteView(g_written.data(), g_written.size()));
  // Tries only the section the archive was opened with, so the format cannot change through a
  // deletion.
  if (!g_archive.trial(d)) {
    g_format = -1;
    g_archive.close();
    return -1;
  }
  ArcItem skipped{};
  // resume was taken before open_memory, while position() still spoke of the old listing. With
  // position 3 and member 1 deleted it is 2: old members 0 and 2 are passed over, and the next
  // GetArcItem delivers old member 3.
  for (int64_t i = 0; i < resume; ++i) g_archive.next(skipped);
  return int32_t(g_written.size());
}

// The entries must keep the signatures the hosts look them up with.
static_assert(std::is_same_v<decltype(&LoadFormatModule), LoadFormatModuleProc>);
// is_same_v compares the whole function type, so a changed parameter or return type fails the
// build instead of a call from a host.
static_assert(std::is_same_v<decltype(&IsArchive), IsArchiveProc>);
static_assert(std::is_same_v<decltype(&OpenArchive), OpenArchiveProc>);
static_assert(std::is_same_v<decltype(&GetArcItem), GetArcItemProc>);
static_assert(std::is_same_v<decltype(&CloseArchive), CloseArchiveProc>);
static_assert(std::is_same_v<decltype(&GetFormatName), GetFormatNameProc>);
static_assert(std::is_same_v<decltype(&GetDefaultCommands), GetDefaultCommandsProc>);
static_assert(std::is_same_v<decltype(&Report), ReportProc>);
static_assert(std::is_same_v<decltype(&Delete), DeleteProc>);
static_assert(std::is_same_v<decltype(&CanWriteFormat), CanWriteFormatProc>);
static_assert(std::is_same_v<decltype(&SetWriteProgress), SetWriteProgressProc>);
static_assert(std::is_same_v<decltype(&WriteArchive), WriteArchiveProc>);
