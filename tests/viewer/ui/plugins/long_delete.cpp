// A one-page picture ("LONG" and anything after it) whose DeletePage claims a file image far
// longer than the one it was given, as a faulty plug-in might.
#include <cstring>

#include "plugin_api/kestel_plugin.h"

namespace {
const uint8_t* g_data = nullptr;
int32_t g_size = 0;
volatile uint8_t g_sum = 0;
bool recognised(const uint8_t* data, int32_t size) {
  return data && size >= 4 && std::memcmp(data, "LONG", 4) == 0;
}
}  // namespace

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  if (!recognised(data, size)) return 0;
  // Touch every byte it was told about, so a length past the block shows under the sanitizers.
  uint8_t sum = 0;
  for (int32_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);
  g_sum = sum;
  return 1;
}
KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  if (!recognised(data, size)) return 0;
  g_data = data;
  g_size = size;
  *info = PictureInfo{};
  info->PageCount = 1;
  info->Bits = 24;
  return 1;
}
KESTEL_EXPORT void KESTEL_API ClosePicture() {}
KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  if (page != 0 || !g_data) return 0;
  info->Width = 1;
  info->Height = 1;
  return 1;
}
KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  if (width > 0) std::memset(line, 0x40, 3 * size_t(width));
  return 1;
}
KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  if (entry != 0) return 0;
  std::strcpy(info->FormatName, "Long");
  std::strcpy(info->Mask, "*.long");
  return 1;
}
KESTEL_EXPORT int32_t KESTEL_API DeletePage(int32_t) { return g_size + (1 << 20); }
