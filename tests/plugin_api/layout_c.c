#include <stddef.h>

#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_archive_write.h"
#include "plugin_api/kestel_plugin.h"

/* Sizes and offsets as a C compiler lays the records out. */
size_t c_layout[] = {
    sizeof(PictureInfo), sizeof(PageInfo), sizeof(FormatInfo), offsetof(FormatInfo, Mask),
    sizeof(PaletteEntry), sizeof(HostServices), offsetof(ArcItem, Name),
    offsetof(ArcItem, DataPosition),
};
size_t c_write_layout[] = {sizeof(ArcNewMember), offsetof(ArcNewMember, Data), offsetof(ArcNewMember, Path)};
