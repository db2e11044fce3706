// The plug-in's exports: thin wrappers over one module-wide Plugin.
#include "plugin_api/kestel_plugin.h"
#include "sti.h"

namespace {
// Keeps the host's image pointer, not a copy, so that memory must stay valid while the picture is
// open.
kestel::jagimg::Plugin plugin;
}

// Needed before reading rows or editing: GetLine, CreatePicture and CreatePage return 0 while
// services is null.
KESTEL_EXPORT int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices* services) {
  plugin.services = services;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char*, const uint8_t* data, int32_t size) {
  return kestel::jagimg::IsPicture(data, size);
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  return kestel::jagimg::OpenPicture(plugin, data, size, info);
}

// Success is 0 and failure -1, unlike the 1 and 0 of OpenPicture; a 16-bit picture ignores page.
KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  return kestel::jagimg::OpenPage(plugin, page, info);
}

// Rows come in order from the position OpenPage set, each call continuing where the last one
// stopped.
KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  return kestel::jagimg::GetLine(plugin, line, width);
}

KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  return kestel::jagimg::GetPalette(plugin, palette);
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  return kestel::jagimg::GetFormatInfo(entry, info);
}

// Success closes the current picture, so OpenPicture must run again before CreatePage.
KESTEL_EXPORT int32_t KESTEL_API CreatePicture(int32_t entry, uint8_t* position, int32_t) {
  return kestel::jagimg::CreatePicture(plugin, entry, position);
}

KESTEL_EXPORT int32_t KESTEL_API CreatePage(int32_t page, const uint8_t* const* rows,
                                            PageInfo* info) {
  return kestel::jagimg::CreatePage(plugin, page, rows, info);
}

// Returns the image length after the call, which is unchanged when the page is refused.
KESTEL_EXPORT int32_t KESTEL_API DeletePage(int32_t page) {
  return kestel::jagimg::DeletePage(plugin, page);
}

KESTEL_EXPORT int32_t KESTEL_API SetPalette(const PaletteEntry* palette) {
  return kestel::jagimg::SetPalette(plugin, palette);
}

KESTEL_EXPORT int32_t KESTEL_API CreateIndexedPage(int32_t page, const uint8_t* const* rows,
                                                   PageInfo* info) {
  return kestel::jagimg::CreateIndexedPage(plugin, page, rows, info);
}

KESTEL_EXPORT int32_t KESTEL_API SetPageDisp(int32_t page, int32_t disp_x, int32_t disp_y) {
  return kestel::jagimg::SetPageDisp(plugin, page, disp_x, disp_y);
}

// Page -1 asks for the whole application data; the result is the full size even when data is null
// or shorter.
KESTEL_EXPORT int32_t KESTEL_API GetPageData(int32_t page, uint8_t* data, int32_t size, char* text,
                                             int32_t text_size) {
  return kestel::jagimg::GetPageData(plugin, page, data, size, text, text_size);
}

KESTEL_EXPORT int32_t KESTEL_API SetPageData(int32_t page, const uint8_t* data, int32_t size) {
  return kestel::jagimg::SetPageData(plugin, page, data, size);
}

// Returns the uncut length: a 40-character text with size 10 stores 9 characters and a 0, and
// returns 40.
KESTEL_EXPORT int32_t KESTEL_API GetErrorText(char* text, int32_t size) {
  return kestel::jagimg::GetErrorText(plugin, text, size);
}
