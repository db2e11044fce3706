// Sprite sheets: pages laid out in a grid, the JSON atlas beside it in the "frames" form that
// texture packers and animation editors write, and a sheet cut back into pages by its atlas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tools/png/png.h"

namespace kestel::convert {

struct SheetCell {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct SheetLayout {
  int64_t width = 0, height = 0;
  std::vector<SheetCell> cells;  // one per page, in page order
};

// Rows of columns pages (0: as many as make the sheet nearest to square), each row as high as
// its highest page, padding pixels between pages and rows. groups, when given (one a page),
// puts each run of pages of one group in rows of its own (0 columns: the whole run in one).
SheetLayout layout_sheet(const std::vector<SheetCell>& sizes, int32_t columns, int32_t padding,
                         const std::vector<int32_t>& groups = {});

struct AtlasFrame {
  std::string name;
  SheetCell cell;
  int32_t page = 0;
  int32_t disp_x = 0, disp_y = 0;
  int32_t group = -1;  // the page's group (an FRM's direction) when the picture has several
};

// The atlas: {"frames":[{"filename", "frame":{x,y,w,h}, "rotated", "trimmed",
// "spriteSourceSize", "sourceSize", "pivot" (the displacement's point, as a fraction of the
// frame), "page", "displacement":{x,y}, "direction" (of a picture of several groups)}, ...],
// "meta":{...}}.
std::string atlas_json(const std::vector<AtlasFrame>& frames, const std::string& image, int64_t width,
                       int64_t height, const std::string& version);

struct CutPage {
  png::Image image;
  int32_t disp_x = 0, disp_y = 0;
};

// Cuts a decoded sheet into its frames, in the atlas's order (an array of frames, or an object
// of them by name). Each frame's displacement is its "displacement" when given, else taken from
// its pivot, else 0,0. False with error set for an atlas that is not such JSON or a frame that
// leaves the sheet.
bool cut_sheet(const png::Image& sheet, ByteView atlas, std::vector<CutPage>& pages, std::string& error);

}  // namespace kestel::convert
