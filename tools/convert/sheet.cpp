/*
 * Places pages row by row as pure arithmetic on their sizes, writes the resulting cells out as
 * JSON text, and turns such text plus a decoded sheet back into separate images. The layout step
 * touches no pixels: its cells go to the caller, who puts them into the frames given to the
 * writer. Writer and reader agree on the displacement, which is stored both directly and as a
 * pivot, its negative divided by the frame's size. Nothing is kept between calls. Reading needs
 * the JSON library at build time; without it the same function only reports an error.
 */
#include "tools/convert/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/convert/json.h"

#ifdef KESTEL_HAVE_JSON_READER
#include <nlohmann/json.hpp>
#endif

namespace kestel::convert {

SheetLayout layout_sheet(const std::vector<SheetCell>& sizes, int32_t columns, int32_t padding,
                         const std::vector<int32_t>& groups) {
  // An empty result means no pages or, with pages given, positions too large for a cell's 32-bit
  // fields.
  SheetLayout out;
  const size_t n = sizes.size();
  if (n == 0) return out;
  padding = std::max(padding, 0);
  const bool grouped = groups.size() == n;
  // With as many columns as pages, a row ends only where the group changes.
  if (grouped && columns <= 0) columns = int32_t(std::min<size_t>(n, INT32_MAX));
  if (columns <= 0) {
    // Near square in pixels: as many columns as the pages' mean height over mean width asks.
    double w = 0, h = 0;
    for (const SheetCell& s : sizes) {
      w += std::max(s.width, 1) + padding;
      h += std::max(s.height, 1) + padding;
    }
    // c columns of mean width W match n/c rows of mean height H when c = sqrt(n * H / W). Ten
    // 32x64 pages without padding give sqrt(20) = 4.47, so 5 columns and a 160x128 sheet. The
    // minimum of 1 above keeps w from being zero.
    columns = int32_t(std::ceil(std::sqrt(double(n) * h / w)));
  }
  columns = int32_t(std::clamp<int64_t>(columns, 1, int64_t(n)));
  int64_t y = 0;
  for (size_t first = 0, last = 0; first < n; first = last) {
    last = std::min(n, first + size_t(columns));
    if (grouped)
      for (size_t i = first + 1; i < last; ++i)
        if (groups[i] != groups[first]) {
          // Groups 0,0,0,1,1 in 2 columns give rows of 2, 1 and 2 pages. i is past first, so each
          // row holds a page and the outer loop advances.
          last = i;
          break;
        }
    int64_t x = 0, row = 0;
    for (size_t i = first; i < last; ++i) {
      if (x + sizes[i].width > INT32_MAX || y > INT32_MAX) return {};
      out.cells.push_back({int32_t(x), int32_t(y), sizes[i].width, sizes[i].height});
      // No padding follows the last page of a row: widths 10 and 20 with padding 2 start at 0 and
      // 12 and end at 32.
      x += sizes[i].width + (i + 1 < last ? padding : 0);
      row = std::max<int64_t>(row, sizes[i].height);
    }
    out.width = std::max(out.width, x);
    y += row + (last < n ? padding : 0);
  }
  out.height = y;
  return out;
}

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string rect(const SheetCell& c) {
  return JsonObject().num("x", c.x).num("y", c.y).num("w", c.width).num("h", c.height).done();
}

}  // namespace

std::string atlas_json(const std::vector<AtlasFrame>& frames, const std::string& image, int64_t width,
                       int64_t height, const std::string& version) {
  std::string list = "[";
  for (size_t i = 0; i < frames.size(); ++i) {
    const AtlasFrame& f = frames[i];
    // The displacement's point within the frame, as the grAb chunk has it.
    const double px = f.cell.width ? -double(f.disp_x) / f.cell.width : 0;
    // A disp_y of -48 in a frame 64 high gives 0.75; a frame without height gives 0 instead of a
    // division by zero.
    const double py = f.cell.height ? -double(f.disp_y) / f.cell.height : 0;
    JsonObject frame = JsonObject().str("filename", f.name).raw("frame", rect(f.cell)).raw("rotated", "false").raw("trimmed", "false")
                .raw("spriteSourceSize", rect({0, 0, f.cell.width, f.cell.height}))
                .raw("sourceSize", JsonObject().num("w", f.cell.width).num("h", f.cell.height).done())
                .raw("pivot", "{\"x\":" + number(px) + ",\"y\":" + number(py) + "}")
                .num("page", f.page)
                .raw("displacement", JsonObject().num("x", f.disp_x).num("y", f.disp_y).done());
    // The default group of -1 leaves the key out.
    if (f.group >= 0) frame.num("direction", f.group);
    list += (i ? ",\n " : "\n ") + frame.done();
  }
  list += "\n]";
  const std::string meta = JsonObject().str("app", "kestel-convert").str("version", version).str("image", image)
                               .str("format", "RGBA8888").raw("size", JsonObject().num("w", width).num("h", height).done())
                               .str("scale", "1").done();
  return JsonObject().raw("frames", list).raw("meta", meta).done() + "\n";
}

#ifdef KESTEL_HAVE_JSON_READER

bool cut_sheet(const png::Image& sheet, ByteView atlas, std::vector<CutPage>& pages, std::string& error) {
  // Ordered: frames keyed by name are the atlas's pages in the order it lists them.
  using json = nlohmann::ordered_json;
  // Depth is bounded: a nesting past it is no atlas, and would only cost stack.
  int depth = 0;
  bool too_deep = false;
  const json::parser_callback_t bound = [&](int, json::parse_event_t event, json&) {
    // Level 32 still passes and level 33 sets too_deep, which stays set whatever closes
    // afterwards.
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) too_deep |= ++depth > 32;
    if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end) --depth;
    return !too_deep;
  };
  // The final false turns exceptions off: malformed text yields a discarded value, tested next.
  const json doc = json::parse(atlas.data(), atlas.data() + atlas.size(), bound, false);
  if (doc.is_discarded() || too_deep || !doc.is_object() || !doc.contains("frames")) {
    error = "the atlas is not JSON with \"frames\"";
    return false;
  }
  const json& frames = doc["frames"];
  if (!frames.is_array() && !frames.is_object()) {
    error = "the atlas's \"frames\" is neither a list nor an object";
    return false;
  }
  // Takes 16 and 16.0 but not 16.5 or "16". The range is tested before the cast, since converting
  // a double that does not fit is undefined; out changes only on success.
  const auto integer = [](const json& o, const char* key, int64_t& out) {
    if (!o.is_object() || !o.contains(key) || !o[key].is_number()) return false;
    const double v = o[key].get<double>();
    if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::floor(v)) return false;
    out = int64_t(v);
    return true;
  };
  // Pages cut before a bad frame stay in the list when false is returned.
  pages.clear();
  size_t index = 0;
  for (const json& f : frames) {
    const std::string which = "frame " + std::to_string(index++);
    int64_t x = 0, y = 0, w = 0, h = 0;
    // A missing rectangle becomes a null value, which integer() turns down like a missing key.
    const json& r = f.is_object() && f.contains("frame") ? f["frame"] : json();
    if (!integer(r, "x", x) || !integer(r, "y", y) || !integer(r, "w", w) || !integer(r, "h", h)) {
      error = which + " has no rectangle \"frame\":{x,y,w,h}";
      return false;
    }
    if (f.contains("rotated") && f["rotated"] == true) {
      error = which + " is rotated; only unrotated frames are read";
      return false;
    }
    // The sums are 64-bit, so two large 32-bit values cannot wrap round and pass.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > sheet.width || y + h > sheet.height) {
      error = which + " lies outside the " + std::to_string(sheet.width) + "x" + std::to_string(sheet.height) + " sheet";
      return false;
    }
    CutPage page;
    int64_t dx = 0, dy = 0;
    // Both coordinates must be whole numbers, or the pivot is tried instead.
    if (f.contains("displacement") && integer(f["displacement"], "x", dx) && integer(f["displacement"], "y", dy)) {
      page.disp_x = int32_t(dx);
      page.disp_y = int32_t(dy);
    } else if (f.contains("pivot") && f["pivot"].is_object() && f["pivot"].contains("x") && f["pivot"]["x"].is_number() &&
               f["pivot"].contains("y") && f["pivot"]["y"].is_number()) {
      const double px = f["pivot"]["x"].get<double>() * double(w), py = f["pivot"]["y"].get<double>() * double(h);
      // Larger products would not fit 32 bits; the displacement then stays 0,0.
      if (std::fabs(px) < 1e9 && std::fabs(py) < 1e9) {
        // Rounding restores what six printed digits lose: -1 in a width of 3 is written as
        // 0.333333, comes back as 0.999999 and rounds to 1, so -1 again.
        page.disp_x = -int32_t(std::lround(px));
        page.disp_y = -int32_t(std::lround(py));
      }
    }
    if (!page.image.allocate(int32_t(w), int32_t(h), sheet.layout)) {
      error = which + " is too large";
      return false;
    }
    // Indexed pixels are copied as bare indices, so each page needs the sheet's palette to keep
    // its colours.
    page.image.palette = sheet.palette;
    const size_t channels = png::Image::channels(sheet.layout);
    for (int64_t row = 0; row < h; ++row)
      std::memcpy(page.image.row(int32_t(row)), sheet.row(int32_t(y + row)) + size_t(x) * channels, size_t(w) * channels);
    pages.push_back(std::move(page));
  }
  if (pages.empty()) {
    error = "the atlas names no frames";
    return false;
  }
  return true;
}

#else

bool cut_sheet(const png::Image&, ByteView, std::vector<CutPage>&, std::string& error) {
  error = "this build reads no atlases (built without a JSON reader)";
  return false;
}

#endif

}  // namespace kestel::convert
