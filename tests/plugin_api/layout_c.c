#include <stddef.h>

#include "plugin_api/kestel_archive.h"
#include "plugin_api/kestel_plugin.h"

/* Sizes and offsets as a C compiler lays the records out. */
size_t c_layout[] = {
    sizeof(PictureInfo), sizeof(PageInfo), sizeof(FormatInfo), offsetof(FormatInfo, Mask),
    sizeof(PaletteEntry), sizeof(HostServices), offsetof(ArcItem, Name),
    offsetof(ArcItem, DataPosition),
};
