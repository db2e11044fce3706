// Fuzzes a DAT archive through the module's entries in the order the hosts call them:
// recognition, the listing, then Extract and ExtractTo of each member; then the archive is
// written again from its members (it must be read again with as many) and one is deleted.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "files/save.h"
#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

extern "C" {
int32_t LoadFormatModule(const char* modulePath);
int32_t IsArchive(const char* path, const uint8_t* data, int32_t dataSize);
int32_t OpenArchive(const char* path, int32_t* formatIndex);
int32_t GetArcItem(ArcItem* item, void* memberInfo);
int32_t CloseArchive(void* archiveInfo);
int32_t GetFormatName(int32_t formatIndex, char* name, char* extension);
int32_t Extract(const char* outputPath, const char* memberName);
int32_t ExtractTo(const char* memberName, ArcWriteProc write, void* sink);
int32_t WriteArchive(const char* path, int32_t formatIndex, const ArcNewMember* members, int32_t count, char* message,
                     int32_t messageSize);
int32_t Delete(const char* memberName);
}

namespace {

struct Paths {
  TempDir dir{"fuzz-falldat-"};
  const std::string module = dir.file("falldat.so");
  const std::string archive = dir.file("archive.dat");
  const std::string output = dir.file("member");
  const std::string rewritten = dir.file("rewritten.dat");
};

const Paths& paths() {
  static const Paths p;
  if (p.dir.path().empty()) abort();
  return p;
}

int32_t KESTEL_HOSTCALL count_bytes(void* sink, const void*, int32_t size) {
  *static_cast<int64_t*>(sink) += size;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& p = paths();
  if (!kestel::write_file_replacing(p.archive, data, size, kestel::Durability::Unsynced)) abort();
  LoadFormatModule(p.module.c_str());
  if (IsArchive(p.archive.c_str(), data, int32_t(size)) != 1) {
    // Refused: nothing is open, and nothing can be extracted.
    if (Extract(p.output.c_str(), "x") == 0) abort();
    return 0;
  }
  int32_t format = -1;
  if (OpenArchive(p.archive.c_str(), &format) != 1 || format < 0) abort();
  char name[64], ext[260];
  if (GetFormatName(format, name, ext) != 1) abort();
  ArcItem item;
  int n = 0;
  std::string first;
  for (; n < 64 && GetArcItem(&item, nullptr) == ARC_ITEM_OK; ++n) {
    if (!memchr(item.Name, 0, sizeof item.Name)) abort();
    if (n == 0) first = item.Name;
    const int32_t rc = Extract(p.output.c_str(), item.Name);
    // A member is written whole, with the length listed, or not at all.
    const int64_t written = kestel::file_size(p.output);
    if (rc == 0 ? written != int64_t(item.Length) : written != -1) abort();
    unlink(p.output.c_str());
    int64_t handed = 0;
    if (ExtractTo(item.Name, count_bytes, &handed) == 0 && handed != int64_t(item.Length)) abort();
  }
  // Written again from every member as it is stored: the new archive holds as many.
  const bool whole = n < 64 && GetArcItem(&item, nullptr) == ARC_ITEM_END;
  bool rewrote = false;
  if (format == 0 && whole) {
    ArcNewMember kept[64];
    for (int i = 0; i < n; ++i) kept[i] = {nullptr, ARC_FROM_ARCHIVE, i, nullptr, 0, nullptr};
    char message[256];
    rewrote = WriteArchive(p.rewritten.c_str(), 0, kept, n, message, int32_t(sizeof message)) == ARC_WRITE_OK;
    if (rewrote && n > 0 && Delete(first.c_str()) < 0) abort();
  }
  if (CloseArchive(nullptr) == 0) abort();
  if (rewrote) {
    if (IsArchive(p.rewritten.c_str(), nullptr, 0) != 1 || OpenArchive(p.rewritten.c_str(), &format) != 1) abort();
    int again = 0;
    while (GetArcItem(&item, nullptr) == ARC_ITEM_OK) ++again;
    if (again != n) abort();
    CloseArchive(nullptr);
  }
  return 0;
}
