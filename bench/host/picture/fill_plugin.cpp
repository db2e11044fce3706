// A plug-in whose rows cost next to nothing, so that what is measured is the host's side.
// Image: "BNCH", u8 bits, u8 hasKey, u16 width, u16 height.
#include <cstring>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace {
int32_t g_bits = 8, g_has_key = 0, g_width = 0, g_height = 0;
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  return size >= 10 && std::memcmp(data, "BNCH", 4) == 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  kestel::ByteView v(data, size_t(size > 0 ? size : 0));
  if (!v.has(0, 10)) return 0;
  g_bits = v.u8(4);
  g_has_key = v.u8(5);
  g_width = v.u16le(6);
  g_height = v.u16le(8);
  info->PageCount = 1;
  info->Bits = g_bits;
  info->HasKey = g_has_key;
  info->KeyRed = 255;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  if (page != 0) return -1;
  info->Width = g_width;
  info->Height = g_height;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  std::memset(line, 0x5A, size_t(width) * size_t(g_bits / 8));
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i)
    palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return 1;
}
