// An archive-format module whose member list breaks off: "CUTLIST!" then one member's bytes;
// GetArcItem gives that member, then reports a read error. Its Report says what it makes of a
// file, so that info --why can be seen asking the module itself.
#include <cstring>

#include "plugin_api/kestel_archive.h"

namespace {
int32_t size = 0;
int calls = 0;
}

KESTEL_EXPORT int32_t KESTEL_API IsArchive(const char*, const uint8_t* data, int32_t length) {
  size = length;
  return length > 8 && std::memcmp(data, "CUTLIST!", 8) == 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenArchive(const char*, int32_t* format) {
  *format = 0;
  calls = 0;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetArcItem(ArcItem* item, void*) {
  if (calls++ > 0) return ARC_ITEM_READ_ERROR;
  std::strcpy(item->Name, "one.sti");
  item->DataPosition = 8;
  item->Length = uint32_t(size - 8);
  return ARC_ITEM_OK;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatName(int32_t format, char* name, char* extension) {
  if (format != 0) return 0;
  std::strcpy(name, "Cut list");
  std::strcpy(extension, "cut");
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API Report(int32_t kind, const char* path, char* text, int32_t room, int32_t* findings) {
  if (kind != ARC_REPORT_RECOGNITION || !path) return -1;
  const char line[] = "  cut list: the module's own report\n";
  const int32_t length = int32_t(sizeof line - 1);
  if (text && room > 0) {
    const int32_t n = room - 1 < length ? room - 1 : length;
    std::memcpy(text, line, size_t(n));
    text[n] = 0;
  }
  if (findings) *findings = 0;
  return length;
}
