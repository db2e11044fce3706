// The falimg plug-in's exports: thin wrappers over one reader (and writer) of the current
// picture.
#include <cstring>

#include "fallout.h"
#include "plugin_api/kestel_plugin.h"
#include "resources.h"

namespace {
// Set up when the library is loaded; a missing palette resource leaves FRM pictures readable.
kestel::fallout::Reader reader(kestel::fallout::find_resource(
    kestel::fallout::kPaletteResourceType, kestel::fallout::kPaletteResourceId));
}  // namespace

// An accepted FRM name also sets the direction and palette path that OpenPicture uses, so this
// call comes first for the same file.
KESTEL_EXPORT int32_t KESTEL_API IsPicture(const char* fileName, const uint8_t* data,
                                           int32_t size) {
  return reader.is_picture(fileName, data, size) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info) {
  return info && reader.open_picture(data, size, *info) ? 1 : 0;
}

// Gives 0 on success and -1 on failure, unlike the 1 and 0 of its neighbours.
KESTEL_EXPORT int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info) {
  return info ? reader.open_page(page, *info) : -1;
}

KESTEL_EXPORT int32_t KESTEL_API GetLine(void* line, int32_t width) {
  return reader.get_line(static_cast<uint8_t*>(line), width) ? 1 : 0;
}

// A short palette file fills only its whole entries: 300 bytes set entries 0 to 99 and leave the
// rest as passed in.
KESTEL_EXPORT int32_t KESTEL_API GetPalette(PaletteEntry* palette) {
  return reader.get_palette(palette) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info) {
  return info && kestel::fallout::format_info(entry, *info) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetPageGroup(int32_t page, PageGroup* group) {
  return group && reader.page_group(page, *group) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API GetPluginInfo(int32_t, const HostServices* services) {
  reader.set_services(services);
  return 1;
}

// Inserts only a header and leaves nothing open, so OpenPicture must succeed before CreatePage can
// add frames.
KESTEL_EXPORT int32_t KESTEL_API CreatePicture(int32_t entry, uint8_t* position, int32_t) {
  return reader.create_picture(entry, position) ? 1 : 0;
}

// A page outside the sequence appends: with 3 frames, page 9 becomes page 3.
KESTEL_EXPORT int32_t KESTEL_API CreatePage(int32_t page, const uint8_t* const* rows, PageInfo* info) {
  return info && reader.create_page(page, rows, *info) ? 1 : 0;
}

KESTEL_EXPORT int32_t KESTEL_API DeletePage(int32_t page) { return reader.delete_page(page); }

// Frames are dealt out again in page order, rounding up: 7 frames over 6 directions fall 2, 2, 2,
// 1, 0, 0.
KESTEL_EXPORT int32_t KESTEL_API SetPageGroups(int32_t groups, int32_t framesPerSecond) {
  return reader.set_groups(groups, framesPerSecond) ? 1 : 0;
}

// An empty text does not prove success: edits without host services fail without giving a reason.
KESTEL_EXPORT int32_t KESTEL_API GetErrorText(char* text, int32_t size) {
  if (!text || size <= 0) return 0;
  kestel::copy_text(text, size_t(size), reader.refusal());
  return int32_t(std::strlen(text));
}
