// A stand-in archive-format module for the extractor's tests. It reads archives of a small
// test layout: "TARC", a 32-bit member count, then one 136-byte record per member (128-byte
// name, 32-bit length, 32-bit data position). Compile definitions leave entries out or add
// Extract and Delete, so one source gives every module shape the tests need. Each call is
// appended to the file named by FAKE_MODULE_LOG, when set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_api/kestel_archive.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace {

constexpr size_t kHeader = 8, kRecord = 136;

std::vector<uint8_t> g_archive;
uint32_t g_count = 0;
uint32_t g_index = 0;

void log(const std::string& line) {
  const char* path = std::getenv("FAKE_MODULE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

KESTEL_EXPORT int32_t KESTEL_API LoadFormatModule(const char* path) {
  log(std::string("LoadFormatModule ") + path);
  return 0;
}

#ifndef FAKE_NO_IS_ARCHIVE
KESTEL_EXPORT int32_t KESTEL_API IsArchive(const char* path, const uint8_t*, int32_t) {
  log("IsArchive");
  // Only the header and the records are read: member data stays where it is.
  kestel::File file = kestel::File::open_read(path);
  std::vector<uint8_t> bytes(kHeader);
  if (!file || file.read(bytes.data(), kHeader) != int64_t(kHeader)) return 0;
  if (std::memcmp(bytes.data(), "TARC", 4) != 0) return 0;
  uint32_t count = kestel::ByteView(bytes.data(), kHeader).u32le(4);
  if (uint64_t(count) * kRecord > uint64_t(file.size())) return 0;
  bytes.resize(kHeader + size_t(count) * kRecord);
  if (file.read(bytes.data() + kHeader, bytes.size() - kHeader) != int64_t(bytes.size() - kHeader)) return 0;
  g_archive = std::move(bytes);
  g_count = count;
  g_index = 0;
  return 1;
}
#endif

#ifndef FAKE_NO_OPEN_ARCHIVE
KESTEL_EXPORT int32_t KESTEL_API OpenArchive(const char*, int32_t* formatIndex) {
  log("OpenArchive");
#ifdef FAKE_OPEN_FAILS
  (void)formatIndex;
  return 0;
#else
  g_index = 0;
  *formatIndex = 0;
  return 1;
#endif
}
#endif

#ifndef FAKE_NO_ITEMS
KESTEL_EXPORT int32_t KESTEL_API GetArcItem(ArcItem* item, void*) {
  constexpr size_t kName = 128;
  if (g_index >= g_count) return ARC_ITEM_END;
  kestel::ByteView v(g_archive.data(), g_archive.size());
  size_t at = kHeader + size_t(g_index) * kRecord;
  const char* name = reinterpret_cast<const char*>(v.data() + at);
  size_t n = strnlen(name, kName);
  if (std::string(name, n) == "<unreadable>") return ARC_ITEM_READ_ERROR;
  std::memcpy(item->Name, name, n);
  item->Name[n] = 0;
  item->Length = v.u32le(at + kName);
  item->DataPosition = v.i32le(at + kName + 4);
  ++g_index;
  return ARC_ITEM_OK;
}
#endif

KESTEL_EXPORT int32_t KESTEL_API CloseArchive(void*) {
  log("CloseArchive");
  g_archive.clear();
  g_count = g_index = 0;
  return 1;
}

#ifdef FAKE_EXTRACT_DELETE
// Members named "fail<n>" fail with code n; others are written as "module:" and their name.
KESTEL_EXPORT int32_t KESTEL_API Extract(const char* outputPath, const char* memberName) {
  log(std::string("Extract ") + outputPath + " " + memberName);
  if (std::strncmp(memberName, "fail", 4) == 0) return std::atoi(memberName + 4);
  std::string text = std::string("module:") + memberName;
  kestel::File out = kestel::File::create(outputPath);
  return out && out.write_all(text.data(), text.size()) ? 0 : 1;
}

// Reports the length in FAKE_DELETE_LENGTH as the archive's length after the deletion.
KESTEL_EXPORT int32_t KESTEL_API Delete(const char* memberName) {
  log(std::string("Delete ") + memberName);
  const char* length = std::getenv("FAKE_DELETE_LENGTH");
  return length ? std::atoi(length) : -1;
}
#endif
