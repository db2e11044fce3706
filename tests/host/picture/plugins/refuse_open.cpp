// Recognises every file and then refuses to open it: the opener's other way to "unsupported".
#include "plugin_api/kestel_plugin.h"

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t*, int32_t) { return 1; }
KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t*, int32_t, PictureInfo* info) {
  info->PageCount = 7;  // written before refusing, as a careless plug-in may
  return 0;
}
