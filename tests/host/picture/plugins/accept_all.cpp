// Accepts every file; built twice under two names to show that the first one found wins.
#include "plugin_api/kestel_plugin.h"

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t*, int32_t) { return 1; }
KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t*, int32_t, PictureInfo* info) {
  info->PageCount = 1;
  info->Bits = 24;
  return 1;
}
