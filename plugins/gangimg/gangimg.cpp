// The gangimg plug-in's exports: thin wrappers over one reader for the current picture.
#include "plugin_api/kestel_plugin.h"
#include "sprite.h"

namespace {
// One reader serves the whole library, so opening another picture replaces the one that OpenPage
// and GetLine work on.
kestel::sprite::Reader reader;
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  return reader.is_picture(data, size) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  return info && reader.open_picture(data, size, *info) ? 1 : 0;
}

// Unlike the other exports, success is 0 and failure -1, a null info included.
KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  return info ? reader.open_page(page, *info) : -1;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  return reader.get_line(static_cast<uint8_t*>(line), width) ? 1 : 0;
}

// The grey ramp does not depend on the reader, so this succeeds even before a picture is open.
KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  if (!palette) return 0;
  kestel::sprite::grey_palette(palette);
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  return info && kestel::sprite::format_info(entry, *info) ? 1 : 0;
}
