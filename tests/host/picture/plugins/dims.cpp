// Reports one page of whatever size its file names, to show how the host sizes a bitmap for
// sides a plug-in may claim. Layout, little-endian: "DIMS", i32 bits, i32 width, i32 height.
// GetLine only counts its calls (TestLines).
#include <cstring>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace {
kestel::ByteView g_image;
int32_t g_lines = 0;
}  // namespace

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  kestel::ByteView v(data, size_t(size > 0 ? size : 0));
  return v.has(0, 16) && std::memcmp(data, "DIMS", 4) == 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  g_image = kestel::ByteView(data, size_t(size > 0 ? size : 0));
  if (!g_image.has(0, 16)) return 0;
  info->PageCount = 1;
  info->Bits = g_image.i32le(4);
  info->HasKey = 1;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t, PageInfo* info) {
  if (!g_image.has(0, 16)) return -1;
  info->Width = g_image.i32le(8);
  info->Height = g_image.i32le(12);
  g_lines = 0;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void*, int32_t) {
  ++g_lines;
  return 1;
}

KESTEL_EXPORT int32_t TestLines() { return g_lines; }
