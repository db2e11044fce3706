// Fuzzes a description file and an archive together, calling the entries in the order the
// hosts call them. Input: a 16-bit little-endian length, that many bytes of description
// file, then the archive's bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
int32_t GetDefaultCommands(int32_t formatIndex, int32_t command, char* dest);
int32_t CanWriteFormat(int32_t formatIndex, char* why, int32_t whySize);
int32_t WriteArchive(const char* path, int32_t formatIndex, const ArcNewMember* members, int32_t count, char* message,
                     int32_t messageSize);
int32_t Delete(const char* memberName);
}

namespace {

// The two input files live in a scratch folder that is removed when the run ends.
struct Paths {
  TempDir dir{"fuzz-resource-"};
  const std::string module = dir.file("resource.so");
  const std::string ini = dir.file("resource.ini");
  const std::string archive = dir.file("archive.bin");
  const std::string written = dir.file("written.bin");
};

const Paths& paths() {
  static const Paths p;
  if (p.dir.path().empty()) abort();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Paths& p = paths();
  size_t ini_size = std::min<size_t>(size_t(data[0] | data[1] << 8), size - 2);
  // Replacing the files gives them new identities, so the description cache sees each input.
  // Nothing needs them after a crash, so they are not synced.
  if (!kestel::write_file_replacing(p.ini, data + 2, ini_size, kestel::Durability::Unsynced) ||
      !kestel::write_file_replacing(p.archive, data + 2 + ini_size, size - 2 - ini_size,
                                    kestel::Durability::Unsynced))
    abort();
  LoadFormatModule(p.module.c_str());

  if (IsArchive(p.archive.c_str(), nullptr, 0) == 1) {
    int32_t format = -1;
    if (OpenArchive(p.archive.c_str(), &format) != 1 || format < 0) abort();
    ArcItem item;
    // A description may declare two billion members without a FAT: list a bounded prefix.
    int listed = 0;
    bool whole = false;
    for (; listed < 4096; ++listed) {
      const int32_t r = GetArcItem(&item, nullptr);
      if (r != ARC_ITEM_OK) {
        whole = r == ARC_ITEM_END;
        break;
      }
      if (memchr(item.Name, 0, sizeof item.Name) == nullptr) abort();
    }
    char name[64], ext[260], message[256];
    GetFormatName(format, name, ext);
    // Written again from its own members, then one member deleted from the copy: what the
    // writer makes of whatever the reader took.
    if (whole && CanWriteFormat(format, message, sizeof message) == 1) {
      std::vector<ArcNewMember> members(size_t(listed), ArcNewMember{nullptr, ARC_FROM_ARCHIVE, 0, nullptr, 0, nullptr});
      for (int i = 0; i < listed; ++i) members[size_t(i)].Index = i;
      const int32_t r = WriteArchive(p.written.c_str(), format, members.data(), listed, message, sizeof message);
      if (!memchr(message, 0, sizeof message)) abort();
      if (CloseArchive(nullptr) == 0) abort();
      if (r == ARC_WRITE_OK && listed > 0 && IsArchive(p.written.c_str(), nullptr, 0) == 1 &&
          OpenArchive(p.written.c_str(), &format) == 1) {
        if (GetArcItem(&item, nullptr) == ARC_ITEM_OK) Delete(item.Name);
        while (GetArcItem(&item, nullptr) == ARC_ITEM_OK) {
        }
        CloseArchive(nullptr);
      }
    } else if (CloseArchive(nullptr) == 0) {
      abort();
    }
  }
  char name[64], ext[260], command[300];
  for (int32_t i = 0; i < 64 && GetFormatName(i, name, ext) == 1; ++i)
    if (!memchr(name, 0, sizeof name) || !memchr(ext, 0, sizeof ext)) abort();
  GetDefaultCommands(0, 0, command);
  return 0;
}
