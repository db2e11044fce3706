// A small paged picture format for exercising the host, read and written through the full
// interface. Layout, little-endian:
//   0 "KTP1", 4 bits, 5 hasKey, 6 key red, 7 key green, 8 key blue, 9 palette entries (n),
//   10 u16 page count, 12 n x (red, green, blue), then per page: u16 width, u16 height,
//   u16 drawn, height x drawn pixels of bits / 8 bytes.
// GetLine writes only the first `drawn` pixels of a row, so the rest shows the host's fill.
// Every call is logged for the tests (TestLog), with the row addresses GetLine was given.
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

using kestel::ByteView;

namespace {

const HostServices* g_services = nullptr;
uint8_t* g_data = nullptr;
int32_t g_size = 0;
std::string g_log;
std::vector<void*> g_rows;

// Reader state of the current page.
size_t g_pixels = 0;  // offset of the next row
int32_t g_width = 0, g_drawn = 0, g_rows_left = 0;

ByteView image() { return {g_data, size_t(g_size > 0 ? g_size : 0)}; }
bool picture_open() { return image().has(0, 12); }
int32_t bytes_per_pixel(uint8_t bits) { return (bits + 7) / 8; }

size_t palette_end(ByteView v) { return 12 + size_t(v.u8(9)) * 3; }

// Offset of page `page` (page == count gives the end of the last page); false when the pages
// leave the image.
bool page_offset(ByteView v, int32_t page, size_t& offset) {
  offset = palette_end(v);
  const int32_t bpp = bytes_per_pixel(v.u8(4));
  for (int32_t i = 0; i < page; ++i) {
    if (!v.has(offset, 6)) return false;
    offset += 6 + size_t(v.u16le(offset + 2)) * v.u16le(offset + 4) * size_t(bpp);
  }
  return offset <= v.size();
}

bool valid(ByteView v) {
  if (!v.has(0, 12) || std::memcmp(v.data(), "KTP1", 4) != 0) return false;
  size_t end;
  return v.has(0, palette_end(v)) && page_offset(v, v.u16le(10), end);
}

}  // namespace

KESTEL_EXPORT int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices* services) {
  g_services = services;
  g_log += "GetPluginInfo;";
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char* name, const uint8_t* data, int32_t size) {
  g_log += std::string("IsPicture ") + name + ";";
  return valid({data, size_t(size > 0 ? size : 0)});
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  g_log += "OpenPicture;";
  if (!valid({data, size_t(size > 0 ? size : 0)})) return 0;
  g_data = data;
  g_size = size;
  ByteView v = image();
  info->FormatEntry = 0;
  info->PageCount = v.u16le(10);
  info->Bits = v.u8(4);
  info->HasKey = v.u8(5);
  info->KeyRed = v.u8(6);
  info->KeyGreen = v.u8(7);
  info->KeyBlue = v.u8(8);
  return 1;
}

KESTEL_EXPORT void KESTEL_API ClosePicture() { g_log += "ClosePicture;"; }

KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  g_log += "OpenPage " + std::to_string(page) + ";";
  g_rows.clear();
  ByteView v = image();
  size_t offset;
  if (!picture_open() || page < 0 || page >= v.u16le(10) || !page_offset(v, page, offset) ||
      !v.has(offset, 6))
    return -1;
  info->Width = v.u16le(offset);
  info->Height = v.u16le(offset + 2);
  info->DispX = page;
  info->DispY = -page;
  g_width = info->Width;
  g_drawn = v.u16le(offset + 4);
  g_rows_left = info->Height;
  g_pixels = offset + 6;
  return 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  g_log += "GetLine " + std::to_string(width) + ";";
  g_rows.push_back(line);
  if (g_rows_left <= 0 || width != g_width) return 0;
  const size_t n = size_t(g_drawn) * size_t(bytes_per_pixel(image().u8(4)));
  if (!image().has(g_pixels, n)) return 0;
  std::memcpy(line, g_data + g_pixels, n);
  g_pixels += n;
  --g_rows_left;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  g_log += "GetPalette;";
  if (!picture_open()) return 0;
  ByteView v = image();
  for (int i = 0; i < v.u8(9); ++i) {
    palette[i].Red = v.u8(12 + 3 * size_t(i));
    palette[i].Green = v.u8(13 + 3 * size_t(i));
    palette[i].Blue = v.u8(14 + 3 * size_t(i));
  }
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  if (entry != 0) return 0;
  kestel::copy_text(info->GameName, sizeof info->GameName, "Tests");
  kestel::copy_text(info->FormatName, sizeof info->FormatName, "Test picture");
  kestel::copy_text(info->TypeName, sizeof info->TypeName, "Paged");
  kestel::copy_text(info->Mask, sizeof info->Mask, "*.ktp");
  return 1;
}

// Appends or inserts a 24-bit page (drawn = width) in front of `page`.
KESTEL_EXPORT int32_t KESTEL_API CreatePage(int32_t page, const uint8_t* const* rows,
                                            PageInfo* info) {
  g_log += "CreatePage " + std::to_string(page) + ";";
  ByteView v = image();
  size_t offset;
  if (!picture_open() || v.u8(4) != 24 || page < 0 || page > v.u16le(10) ||
      !page_offset(v, page, offset))
    return 0;
  std::vector<uint8_t> encoded(6);
  kestel::put_u16le(&encoded[0], uint16_t(info->Width));
  kestel::put_u16le(&encoded[2], uint16_t(info->Height));
  kestel::put_u16le(&encoded[4], uint16_t(info->Width));
  for (int32_t y = 0; y < info->Height; ++y)
    encoded.insert(encoded.end(), rows[y], rows[y] + 3 * size_t(info->Width));
  int32_t length = 0;
  uint8_t* start =
      g_services->InsertBytes(g_data + offset, encoded.data(), int32_t(encoded.size()), &length);
  if (!start) return 0;
  // The image may have moved: everything is taken afresh from the returned address.
  g_data = start;
  g_size = length;
  kestel::put_u16le(g_data + 10, uint16_t(image().u16le(10) + 1));
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API DeletePage(int32_t page) {
  g_log += "DeletePage " + std::to_string(page) + ";";
  ByteView v = image();
  size_t offset, next;
  if (!picture_open() || page < 0 || page >= v.u16le(10) || !page_offset(v, page, offset) ||
      !page_offset(v, page + 1, next))
    return -1;
  kestel::put_u16le(g_data + 10, uint16_t(v.u16le(10) - 1));
  const int32_t length = g_services->RemoveBytes(g_data + offset, int32_t(next - offset));
  if (length >= 0) g_size = length;
  return length;
}

KESTEL_EXPORT const char* TestLog() { return g_log.c_str(); }
KESTEL_EXPORT void TestClearLog() { g_log.clear(); }
KESTEL_EXPORT void* TestRow(int32_t i) {
  return i >= 0 && size_t(i) < g_rows.size() ? g_rows[size_t(i)] : nullptr;
}
