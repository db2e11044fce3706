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
// the layout; <name>.dir<group>.anim.* for one group of a picture of several.
std::string animation_name(const Item& item, Animation kind, int32_t group = -1);


// Writes the rendered pages (with their records and skipped-pixel marks from the session)
// as one animation. GIF takes 8-bit pages only.
// group as for animation_name. It plays at --fps when given, else at the picture's own speed
// (fps, 0 when it has none), else at 10 frames a second; GIF at most 50.
std::optional<Failure> write_animation(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                       const std::vector<std::vector<uint8_t>>& clears, const ExportOptions& options,
                                       const Item& item, int32_t group = -1, int32_t fps = 0);

}  // namespace kestel::convert
