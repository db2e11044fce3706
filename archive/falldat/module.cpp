// The seven entries of the archive-format module and the optional Extract and ExtractTo, for Fallout DAT
// archives of both generations. One archive at a time lives in module state, as the hosts
// expect; its directory is read whole when it is recognised.

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "archive/new_members.h"
#include "files/output_tree.h"
#include "plugin_api/kestel_archive_commands.h"
#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "dat.h"
#include "platform/bytes.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

using namespace kestel;
using namespace kestel::falldat;

constexpr size_t kFormatNameSize = 64;
constexpr const char* kFormatNames[] = {"Fallout 2 DAT", "Fallout 1 DAT"};

std::string g_module_path;
bool g_loaded = false;
File g_file;
MappedFile g_mapping;  // member data is unpacked straight out of it
std::string g_path;    // the open archive's, which Delete writes again
// The archive as Delete last wrote it, listed and unpacked from memory from then on: a file
// written over in place keeps its old length until its holder cuts it.
std::vector<uint8_t> g_written;

ByteView archive_bytes() { return g_written.empty() ? g_mapping.view() : ByteView(g_written.data(), g_written.size()); }
Directory g_dir;
bool g_open = false;
size_t g_next = 0;
// The members by name, made when the archive opens, so that each lookup costs the same however
// many members there are: the first of each name, and the first of each name in upper case.
std::string g_upper;  // g_dir.names in upper case, which the upper-case keys point into
std::unordered_map<std::string_view, uint32_t> g_by_name, g_by_upper;

void close_archive() {
  g_open = false;
  g_dir = Directory{};
  g_next = 0;
  g_by_name.clear();
  g_by_upper.clear();
  g_upper.clear();
  g_mapping.unmap();
  g_written.clear();
  g_written.shrink_to_fit();
  g_path.clear();
  if (g_file.is_open()) g_file.close();
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool index_names() {
  try {
    g_upper = g_dir.names;
    for (char& c : g_upper) c = upper(c);
    g_by_name.reserve(g_dir.entries.size());
    g_by_upper.reserve(g_dir.entries.size());
    for (size_t i = 0; i < g_dir.entries.size(); ++i) {
      const Entry& e = g_dir.entries[i];
      g_by_name.emplace(g_dir.name(e), uint32_t(i));
      g_by_upper.emplace(std::string_view(g_upper.data() + e.name_offset, e.name_length), uint32_t(i));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Names may repeat in a DAT, and hosts extract each member right after GetArcItem delivered it,
// so that member wins over an earlier one of the same name; otherwise the first of the name,
// then the first of the name in any case.
const Entry* find_member(std::string_view name) {
  if (g_next > 0 && g_dir.name(g_dir.entries[g_next - 1]) == name) return &g_dir.entries[g_next - 1];
  if (auto it = g_by_name.find(name); it != g_by_name.end()) return &g_dir.entries[it->second];
  if (name.size() > kMaxName) return nullptr;
  char key[kMaxName];
  for (size_t i = 0; i < name.size(); ++i) key[i] = upper(name[i]);
  if (auto it = g_by_upper.find(std::string_view(key, name.size())); it != g_by_upper.end())
    return &g_dir.entries[it->second];
  return nullptr;
}

}  // namespace

// Extract's failure codes.
enum ExtractResult : int32_t {
  kExtracted = 0,
  kNoArchive = 1,
  kNoSuchMember = 2,
  kUnreadable = 3,
  kCorrupt = 4,
  kWrongSize = 5,
  kCantWrite = 6,
  kNoMemory = 7,
};

KESTEL_EXPORT int32_t KESTEL_API LoadFormatModule(const char* modulePath) {
  g_module_path = modulePath ? modulePath : "";
  g_loaded = modulePath != nullptr;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API IsArchive(const char* path, const uint8_t* /*data*/, int32_t /*dataSize*/) {
  close_archive();
  if (!path) return 0;
  // Only regular files: a directory opens for reading, and a pipe would block.
  g_file = File::open_regular(path);
  if (!g_file) return 0;
  const int64_t size = g_file.size();
  if (size >= 0 && (read_dat2(g_file, size, g_dir) || read_dat1(g_file, size, g_dir))) {
    g_mapping = MappedFile::map(path);
    // The directory was checked against this size; a file changed since is not trusted.
    g_open = g_mapping && int64_t(g_mapping.size()) == size && index_names();
    if (g_open) g_path = path;
    if (g_open) return 1;
  }
  close_archive();
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenArchive(const char* /*path*/, int32_t* formatIndex) {
  if (!g_open) return 0;
  g_next = 0;
  if (formatIndex) *formatIndex = int32_t(g_dir.generation);
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetArcItem(ArcItem* item, void* /*memberInfo*/) {
  if (!item || !g_open || g_next >= g_dir.entries.size()) return ARC_ITEM_END;
  const Entry& e = g_dir.entries[g_next++];
  const std::string_view name = g_dir.name(e);
  memcpy(item->Name, name.data(), name.size());
  item->Name[name.size()] = 0;
  item->Length = e.unpacked;
  item->DataPosition = int32_t(e.offset);
  return ARC_ITEM_OK;
}

KESTEL_EXPORT int32_t KESTEL_API CloseArchive(void* /*archiveInfo*/) {
  const bool was_open = g_open;
  close_archive();
  return was_open ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatName(int32_t formatIndex, char* name, char* extension) {
  if (formatIndex < 0 || formatIndex > 1 || !name || !extension) return 0;
  copy_text(name, kFormatNameSize, kFormatNames[formatIndex]);
  copy_text(extension, ARC_ITEM_NAME_SIZE, "dat");
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetDefaultCommands(int32_t /*formatIndex*/, int32_t command, char* dest) {
  if (!g_loaded) return 0;
  return kestel::archive::default_command(g_module_path, command, dest);
}

namespace {

int32_t result_of(UnpackError error) {
  switch (error) {
    case UnpackError::None: return kExtracted;
    case UnpackError::Read: return kUnreadable;
    case UnpackError::Corrupt: return kCorrupt;
    case UnpackError::Size: return kWrongSize;
    case UnpackError::NoMemory: return kNoMemory;
    case UnpackError::Write: return kCantWrite;
  }
  return kCorrupt;
}

// The member unpacked in memory and checked against its entry's size, or why not.
int32_t unpack_member(const char* memberName, Unpacked& bytes) {
  if (!g_open) return kNoArchive;
  if (!memberName) return kNoSuchMember;
  const Entry* e = find_member(memberName);
  if (!e) return kNoSuchMember;
  return result_of(unpack(archive_bytes(), *e, bytes));
}

}  // namespace

// The member in pieces as it is unpacked, so that memory stays small whatever size it claims;
// where it goes is the host's, and so is throwing away what it got when this fails.
KESTEL_EXPORT int32_t KESTEL_API ExtractTo(const char* memberName, ArcWriteProc write, void* sink) {
  if (!write) return kCantWrite;
  if (!g_open) return kNoArchive;
  if (!memberName) return kNoSuchMember;
  const Entry* e = find_member(memberName);
  if (!e) return kNoSuchMember;
  // Pieces of at most a megabyte: well within the sink's 32-bit size.
  return result_of(unpack_to(archive_bytes(), *e, [&](const uint8_t* data, size_t size) {
    return write(sink, data, int32_t(size)) != 0;
  }));
}

// Writes the unpacked member whole or not at all: it is unpacked in memory, checked against
// its entry's size, and only then written to a new file that appears under the name whole.
KESTEL_EXPORT int32_t KESTEL_API Extract(const char* outputPath, const char* memberName) {
  if (!g_open) return kNoArchive;
  if (!outputPath) return kNoSuchMember;
  Unpacked bytes;
  if (const int32_t rc = unpack_member(memberName, bytes); rc != kExtracted) return rc;
  // Made by the output rules every host writes by: whatever holds the name (a link too) is
  // replaced, never written through, and the name shows the member only once it is whole.
  OutputTree tree = OutputTree::open(directory_of(outputPath));
  return tree.write(file_name_of(outputPath), bytes.data.get(), bytes.size, Existing::Replace, Appear::Whole) ==
                 OutputError::None
             ? kExtracted
             : kCantWrite;
}

// Fallout 2 DATs are written; Fallout 1 DATs are read only.
KESTEL_EXPORT int32_t KESTEL_API CanWriteFormat(int32_t formatIndex, char* why, int32_t whySize) {
  if (formatIndex == int32_t(Generation::Dat2)) return 1;
  if (why && whySize > 0)
    copy_text(why, size_t(whySize), formatIndex == int32_t(Generation::Dat1) ? "Fallout 1 DATs are read, not written"
                                                                             : "no such format");
  return 0;
}

KESTEL_EXPORT void KESTEL_API SetWriteProgress(ArcWriteProgressProc progress, void* context) {
  kestel::archive::write_progress() = {progress, context};
}

KESTEL_EXPORT int32_t KESTEL_API WriteArchive(const char* path, int32_t formatIndex, const ArcNewMember* members,
                                              int32_t count, char* message, int32_t messageSize) {
  WriteResult r;
  if (!path || formatIndex < 0 || formatIndex > 1)
    r = {ARC_WRITE_ARGUMENT, "no path, or no such format"};
  else if (formatIndex != int32_t(Generation::Dat2))
    r = {ARC_WRITE_NOT_WRITABLE, "Fallout 1 DATs are read, not written"};
  else
    r = write_dat2_archive(path, members, count, g_open ? &g_dir : nullptr, archive_bytes());
  if (message && messageSize > 0) copy_text(message, size_t(messageSize), r.text.c_str());
  return r.code;
}

// The archive is written again without the member; the listing then goes on with the member
// that followed it.
KESTEL_EXPORT int32_t KESTEL_API Delete(const char* memberName) {
  if (!g_open || !memberName || g_dir.generation != Generation::Dat2) return -1;
  const Entry* e = find_member(memberName);
  if (!e) return -1;
  const size_t gone = size_t(e - g_dir.entries.data());
  std::vector<ArcNewMember> kept;
  try {
    kept.reserve(g_dir.entries.size());
    for (size_t i = 0; i < g_dir.entries.size(); ++i)
      if (i != gone) kept.push_back({nullptr, ARC_FROM_ARCHIVE, int32_t(i), nullptr, 0, nullptr});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::vector<uint8_t> written;
  if (write_dat2_archive(g_path, kept.data(), int32_t(kept.size()), &g_dir, archive_bytes(), &written).code != 0 ||
      written.size() > size_t(INT32_MAX))
    return -1;
  Directory dir;
  if (!read_dat2(ByteView(written.data(), written.size()), dir)) return -1;
  const size_t resume = g_next - (gone < g_next ? 1 : 0);
  g_written = std::move(written);
  g_dir = std::move(dir);
  g_by_name.clear();
  g_by_upper.clear();
  if (!index_names()) {
    close_archive();
    return -1;
  }
  g_next = resume;
  return int32_t(g_written.size());
}

// The entries must keep the signatures the hosts look them up with.
static_assert(std::is_same_v<decltype(&LoadFormatModule), LoadFormatModuleProc>);
static_assert(std::is_same_v<decltype(&IsArchive), IsArchiveProc>);
static_assert(std::is_same_v<decltype(&OpenArchive), OpenArchiveProc>);
static_assert(std::is_same_v<decltype(&GetArcItem), GetArcItemProc>);
static_assert(std::is_same_v<decltype(&CloseArchive), CloseArchiveProc>);
static_assert(std::is_same_v<decltype(&GetFormatName), GetFormatNameProc>);
static_assert(std::is_same_v<decltype(&GetDefaultCommands), GetDefaultCommandsProc>);
static_assert(std::is_same_v<decltype(&Extract), ExtractProc>);
static_assert(std::is_same_v<decltype(&ExtractTo), ExtractToProc>);
static_assert(std::is_same_v<decltype(&CanWriteFormat), CanWriteFormatProc>);
static_assert(std::is_same_v<decltype(&SetWriteProgress), SetWriteProgressProc>);
static_assert(std::is_same_v<decltype(&WriteArchive), WriteArchiveProc>);
static_assert(std::is_same_v<decltype(&Delete), DeleteProc>);
