// Animations: the pages of a picture as the frames of one GIF or APNG file, each placed on a
// common canvas by its displacement so that a figure stays where its pages put it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/page_render.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

// The animation's file below the output folder: <name>.anim.gif or <name>.anim.png, whatever
// the layout.
std::string animation_name(const Item& item, Animation kind);

// Writes the rendered pages (with their records and skipped-pixel marks from render_checked)
// as one animation. GIF takes 8-bit pages only.
std::optional<Failure> write_animation(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                       const std::vector<std::vector<uint8_t>>& clears, const ExportOptions& options,
                                       const Item& item);

}  // namespace kestel::convert
