// An archive-format module whose member list breaks off: "CUTLIST!" then one member's bytes;
// GetArcItem gives that member, then reports a read error.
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
