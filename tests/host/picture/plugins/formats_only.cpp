// Declares two format entries but recognises nothing (no IsPicture).
#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  static const char* const masks[] = {"*.aaa", "*.bbb"};
  if (entry < 0 || entry > 1) return 0;
  kestel::copy_text(info->FormatName, sizeof info->FormatName, entry == 0 ? "First" : "Second");
  kestel::copy_text(info->Mask, sizeof info->Mask, masks[entry]);
  return 1;
}
