// The plug-in's exports: thin wrappers over one module-wide Plugin.
#include "doom.h"
#include "plugin_api/kestel_plugin.h"

namespace {
// Shared state for the calls below: one current picture and one open page for the whole module.
// Nothing here locks it, so calls must not overlap.
kestel::doom::Plugin plugin;
}

// Keeps the host's pointer, not a copy, so the services must outlive their use. While it is null,
// CreatePicture, CreatePage and DeletePage change nothing.
KESTEL_EXPORT int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices* services) {
  plugin.services = services;
  return 1;
}

KESTEL_EXPORT int32_t KESTEL_API SetPictureSource(const PictureSource* source) {
  return kestel::doom::SetPictureSource(plugin, source);
}

KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char* fileName, const uint8_t* data, int32_t size) {
  return kestel::doom::IsPicture(plugin, fileName, data, size);
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  return kestel::doom::OpenPicture(plugin, data, size, info);
}

KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  return kestel::doom::OpenPage(plugin, page, info);
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  return kestel::doom::GetLine(plugin, line, width);
}

KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  return kestel::doom::GetPalette(plugin, palette);
}

// Needs no open picture: the answer depends on the entry alone.
KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  return kestel::doom::GetFormatInfo(entry, info);
}

// Success closes the current picture, so OpenPicture has to run again before CreatePage.
KESTEL_EXPORT int32_t KESTEL_API CreatePicture(int32_t entry, uint8_t* position, int32_t) {
  return kestel::doom::CreatePicture(plugin, entry, position);
}

KESTEL_EXPORT int32_t KESTEL_API CreatePage(int32_t page, const uint8_t* const* rows, PageInfo* info) {
  return kestel::doom::CreatePage(plugin, page, rows, info);
}

// Returns the picture's length rather than a success flag; a refused call returns it unchanged.
KESTEL_EXPORT int32_t KESTEL_API DeletePage(int32_t page) { return kestel::doom::DeletePage(plugin, page); }
