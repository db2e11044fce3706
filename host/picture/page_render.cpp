#include "host/picture/page_render.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "host/picture/colour.h"

namespace kestel {

namespace {


uint16_t to_565(uint32_t colour) {
  return uint16_t((red_of(colour) >> 3) << 11 | (green_of(colour) >> 2) << 5 |
                  blue_of(colour) >> 3);
}

// Widening by repeating the high bits, so that full intensity stays full (31 -> 255).
constexpr uint8_t widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
constexpr uint8_t widen6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

uint32_t from_565(uint16_t w) {
  return colour_of(widen5(w >> 11), widen6((w >> 5) & 0x3F), widen5(w & 0x1F));
}

// The palette entry a fill of colour lands on: the first exact match, else the nearest.
int32_t nearest_index(const std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES>& palette,
                      uint32_t colour) {
  int32_t best = 0;
  int64_t best_distance = INT64_MAX;
  for (int32_t i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
    const PaletteEntry& p = palette[size_t(i)];
    const int64_t dr = int64_t(p.Red) - red_of(colour), dg = int64_t(p.Green) - green_of(colour),
                  db = int64_t(p.Blue) - blue_of(colour);
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best = i;
      best_distance = d;
      if (d == 0) break;
    }
  }
  return best;
}

// Each 8-bit channel of a 5-6-5 word depends on one byte of it or is an OR of a part from each
// byte, so two 256-entry tables give a pixel as blue | green << 8 | red << 16.
struct Widen565 {
  uint32_t low[256], high[256];
  constexpr Widen565() : low(), high() {
    for (uint32_t v = 0; v < 256; ++v) {
      // low byte: blue in bits 0-4, green bits 0-2 in bits 5-7
      low[v] = widen5(v & 0x1F) | ((v >> 5) << 2) << 8;
      // high byte: green bits 3-5 in bits 0-2, red in bits 3-7
      high[v] = ((v & 7) << 5 | (v >> 1 & 3)) << 8 | uint32_t(widen5(v >> 3)) << 16;
    }
  }
};
constexpr Widen565 kWiden565;

// Widens one row of 5-6-5 pixels into blue, green, red bytes.
void widen_row(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Four bytes per store, the fourth overwritten by the next pixel; the row's last pixel is
  // stored as three, as its fourth byte may lie past the bitmap's end.
  for (int32_t x = 0; x + 1 < width; ++x, src += 2, dst += 3) {
    const uint32_t c = kWiden565.low[src[0]] | kWiden565.high[src[1]];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(dst, &c, 4);
    } else {
      dst[0] = uint8_t(c), dst[1] = uint8_t(c >> 8), dst[2] = uint8_t(c >> 16);
    }
  }
  const uint32_t c = kWiden565.low[src[0]] | kWiden565.high[src[1]];
  dst[0] = uint8_t(c);
  dst[1] = uint8_t(c >> 8);
  dst[2] = uint8_t(c >> 16);
}

// A row of one 5-6-5 word.
void fill_565(std::vector<uint8_t>& row, int32_t width, uint16_t w) {
  for (int32_t x = 0; x < width; ++x) {
    row[size_t(2 * x)] = uint8_t(w);
    row[size_t(2 * x + 1)] = uint8_t(w >> 8);
  }
}

// Marks the pixels of a 16-bit row that still hold the probe, and gives them the fill.
void mark_skipped_16(uint8_t* row, uint8_t* mark, int32_t width, uint16_t probe, uint16_t fill) {
  for (int32_t x = 0; x < width; ++x, row += 2)
    if ((row[0] | row[1] << 8) == probe) {
      mark[x] = 1;
      row[0] = uint8_t(fill);
      row[1] = uint8_t(fill >> 8);
    }
}

// Fills an 8- or 24-bit bitmap with the background.
void fill(PageBitmap& bitmap, uint32_t colour) {
  if (bitmap.bits == 8) {
    std::memset(bitmap.pixels.data(), bitmap.backgroundIndex, bitmap.pixels.size());
    return;
  }
  uint8_t* first = bitmap.row(0);
  // The padding is copied down with the row: zero it, as the block may hold an older page.
  const size_t used = size_t(bitmap.width) * 3;
  std::memset(first + used, 0, size_t(bitmap.stride) - used);
  for (int32_t x = 0; x < bitmap.width; ++x) {
    first[3 * x] = blue_of(colour);
    first[3 * x + 1] = green_of(colour);
    first[3 * x + 2] = red_of(colour);
  }
  for (int32_t y = 1; y < bitmap.height; ++y)
    std::memcpy(bitmap.row(y), first, size_t(bitmap.stride));
}

}  // namespace

int64_t BitmapStride(int32_t width, int32_t bits) {
  if (width <= 0 || bits <= 0) return 0;
  return (int64_t(width) * bits + 31) / 32 * 4;
}

uint32_t KeyColour(const PictureInfo& info) {
  return colour_of(uint8_t(info.KeyRed), uint8_t(info.KeyGreen), uint8_t(info.KeyBlue));
}

PageBitmap PageRenderer::Render(TKestelPic& doc, const PicPlugins& plugins,
                                const RenderOptions& options) {
  PageBitmap bitmap;
  Render(doc, plugins, options, bitmap);
  return bitmap;
}

namespace {

// Where the rows of a page go while they are read: a whole bitmap (each row in its place, the
// key fill or zeros already laid over it), or one row handed on as soon as it is read.
struct BitmapRows {
  PageBitmap& bitmap;
  std::vector<uint8_t>* skipped;  // one byte a pixel when marking
  uint8_t* row(int32_t y) { return bitmap.row(y); }
  uint8_t* marks(int32_t y) { return skipped->data() + size_t(y) * size_t(bitmap.width); }
  bool done(int32_t) { return true; }
};

// Reads the page's rows in order, one GetLine each, into target.row(y) as the bitmap lays them
// out (the marks into target.marks(y) when marking), telling target.done(y) after each (false:
// stop). A keyed 16-bit row starts from blank16 (the fill, or the probe when marking); other
// rows start as target left them. Returns the first row GetLine refused, or -1.
template <class Target>
int32_t read_rows(const PicPlugins& plugins, int32_t plugin, int32_t bits, int32_t width, int32_t height,
                  int32_t stride, uint32_t colour, bool marking, std::vector<uint8_t>& row16,
                  const std::vector<uint8_t>& blank16, Target& target) {
  int32_t refused = -1;
  if (bits == 16) {
    // Each row goes through the one 16-bit row and is widened into its place: the page never
    // exists twice.
    const uint16_t fill16 = to_565(colour), probe16 = uint16_t(~fill16);
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(row16.data(), blank16.data(), row16.size());
      if (!plugins.GetLine(plugin, row16.data(), width) && refused < 0) refused = y;
      if (marking) mark_skipped_16(row16.data(), target.marks(y), width, probe16, fill16);
      uint8_t* dst = target.row(y);
      widen_row(row16.data(), dst, width);
      const size_t used = size_t(width) * 3;
      std::memset(dst + used, 0, size_t(stride) - used);
      if (!target.done(y)) break;
    }
  } else if (marking) {
    const uint8_t fill24[3] = {blue_of(colour), green_of(colour), red_of(colour)};
    const uint8_t probe24[3] = {uint8_t(~fill24[0]), uint8_t(~fill24[1]), uint8_t(~fill24[2])};
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* px = target.row(y);
      if (!plugins.GetLine(plugin, px, width) && refused < 0) refused = y;
      uint8_t* mark = target.marks(y);
      for (int32_t x = 0; x < width; ++x, px += 3)
        if (px[0] == probe24[0] && px[1] == probe24[1] && px[2] == probe24[2]) {
          mark[x] = 1;
          std::memcpy(px, fill24, 3);
        }
      if (!target.done(y)) break;
    }
  } else {
    for (int32_t y = 0; y < height; ++y) {
      if (!plugins.GetLine(plugin, target.row(y), width) && refused < 0) refused = y;
      if (!target.done(y)) break;
    }
  }
  return refused;
}

}  // namespace

void PageRenderer::Render(TKestelPic& doc, const PicPlugins& plugins, const RenderOptions& options,
                          PageBitmap& bitmap, std::vector<uint8_t>* skipped) {
  if (skipped) skipped->clear();
  // Only the pixel block survives from the bitmap given: every other field is set afresh.
  std::vector<uint8_t> pixels;
  pixels.swap(bitmap.pixels);
  bitmap = PageBitmap{};
  if (!doc.IsOpen) return;
  const int32_t plugin = doc.PluginIndex;

  doc.pageInfo = PageInfo{};
  plugins.OpenPage(plugin, doc.CurrentPage, &doc.pageInfo);

  const int32_t bits = doc.pictureInfo.Bits;
  if (bits == 8) {
    plugins.GetPalette(plugin, palette_.data());
    bitmap.palette = palette_;
  }
  const bool known = bits == 8 || bits == 16 || bits == 24;
  bitmap.bits = known ? (bits == 8 ? 8 : 24) : 0;
  const bool keyed = doc.pictureInfo.HasKey != 0;

  // Rows are only asked for when the whole page fits the budget: the bitmap, the row a 16-bit
  // page is read into before it is widened in place, and the copy the caller shows
  // transparency with. A layout we do not know could not be sized for the plug-in's writes, so
  // it is refused as well.
  const int32_t width = doc.pageInfo.Width, height = doc.pageInfo.Height;
  const int64_t stride = known ? BitmapStride(width, bitmap.bits) : 0;
  const int64_t rowBytes = bits == 16 ? BitmapStride(width, 16) : 0;
  // An 8-bit page is shown transparent through its colour table, without a copy.
  const int64_t copyRow =
      options.transparencyCopy && keyed && bits != 8 ? BitmapStride(width, 32) : 0;
  // Divided, not multiplied: a page of two huge sides would overflow the product.
  if (stride > 0 && height > 0 && stride + copyRow <= (kMaxPageBytes - rowBytes) / height) {
    const size_t size = size_t(stride) * size_t(height);
    // A block much larger than the page is given back rather than kept for the next one.
    if (pixels.capacity() / 2 > size) std::vector<uint8_t>().swap(pixels);
    // The block is filled below in every case: with the key colour, or with zeros where the
    // plug-in may leave pixels unwritten. Only bytes it did not hold yet are zeroed on growth.
    const size_t kept = std::min(pixels.size(), size);
    try {
      pixels.resize(size);
      bitmap.width = width;
      bitmap.height = height;
      bitmap.stride = int32_t(stride);
      if (!keyed && bits != 16) std::memset(pixels.data(), 0, kept);  // 16-bit rows: all written
      bitmap.pixels.swap(pixels);
    } catch (const std::bad_alloc&) {
      bitmap.width = bitmap.height = bitmap.stride = 0;
    }
  }

  // The 16-bit row the plug-in writes, and the background it starts from each time.
  std::vector<uint8_t> row16, blank16;
  if (!bitmap.pixels.empty() && rowBytes > 0) {
    try {
      row16.resize(size_t(rowBytes));
      blank16.resize(size_t(rowBytes));
    } catch (const std::bad_alloc&) {
      bitmap = PageBitmap{};
    }
  }

  // The skipped-pixel marks, one byte per pixel, when asked for and the page can have any.
  const bool marking = skipped && keyed && (bits == 16 || bits == 24) && !bitmap.pixels.empty();
  if (marking) {
    try {
      skipped->assign(size_t(width) * size_t(height), 0);
    } catch (const std::bad_alloc&) {
      bitmap = PageBitmap{};
    }
  }

  if (!bitmap.pixels.empty()) {
    const uint32_t colour = key_fill(doc, options, bitmap);
    if (keyed) {
      // Marked rows start from the probe and get the fill where it stayed.
      if (bits == 16) fill_565(blank16, width, marking ? uint16_t(~to_565(colour)) : to_565(colour));
      else fill(bitmap, marking ? ~colour & 0xFFFFFF : colour);
    }
    BitmapRows rows{bitmap, skipped};
    bitmap.refusedRow = read_rows(plugins, plugin, bits, width, height, bitmap.stride, colour, marking, row16, blank16, rows);
  } else {
    bitmap.width = bitmap.height = bitmap.stride = 0;
  }

  plugins.ClosePicture(plugin);
}

uint32_t PageRenderer::key_fill(const TKestelPic& doc, const RenderOptions& options, PageBitmap& bitmap) const {
  const int32_t bits = doc.pictureInfo.Bits;
  if (!doc.pictureInfo.HasKey) return 0;
  const uint32_t colour =
      options.replaceTranspColor && bits != 8 ? options.replacementColor : KeyColour(doc.pictureInfo);
  bitmap.hasKey = true;
  if (bits == 8) {
    bitmap.backgroundIndex = nearest_index(palette_, colour);
    const PaletteEntry& p = palette_[size_t(bitmap.backgroundIndex)];
    bitmap.background = colour_of(p.Red, p.Green, p.Blue);
  } else {
    bitmap.background = bits == 16 ? from_565(to_565(colour)) : colour;
  }
  return colour;
}

int32_t PageRenderer::RenderRows(TKestelPic& doc, const PicPlugins& plugins, const RowSink& sink) {
  if (!doc.IsOpen) return -1;
  const int32_t plugin = doc.PluginIndex;
  doc.pageInfo = PageInfo{};
  plugins.OpenPage(plugin, doc.CurrentPage, &doc.pageInfo);
  const int32_t bits = doc.pictureInfo.Bits;
  PageBitmap row;  // the page's layout, holding one row
  if (bits == 8) {
    plugins.GetPalette(plugin, palette_.data());
    row.palette = palette_;
  }
  const bool known = bits == 8 || bits == 16 || bits == 24;
  const bool keyed = doc.pictureInfo.HasKey != 0;
  const int32_t width = doc.pageInfo.Width, height = doc.pageInfo.Height;
  row.bits = known ? (bits == 8 ? 8 : 24) : 0;
  const int64_t stride = known ? BitmapStride(width, row.bits) : 0;
  const bool marking = keyed && (bits == 16 || bits == 24);
  std::vector<uint8_t> row16, blank16, marks;
  int32_t refused = -1;
  if (stride > 0 && height > 0 && stride <= kMaxBitmapBytes) {
    try {
      row.pixels.resize(size_t(stride));
      if (bits == 16) {
        row16.resize(size_t(BitmapStride(width, 16)));
        blank16.resize(row16.size());
      }
      if (marking) marks.resize(size_t(width));
    } catch (const std::bad_alloc&) {
      plugins.ClosePicture(plugin);
      return -1;
    }
    row.width = width;
    row.height = 1;
    row.stride = int32_t(stride);
    const uint32_t colour = key_fill(doc, {}, row);
    const uint32_t start = marking ? ~colour & 0xFFFFFF : colour;
    if (keyed && bits == 16) fill_565(blank16, width, marking ? uint16_t(~to_565(colour)) : to_565(colour));
    // Each row starts as in a whole bitmap: the fill (or the probe), else zeros; and unmarked.
    struct OneRow {
      PageBitmap& bitmap;
      std::vector<uint8_t>& marks_;
      const RowSink& sink;
      bool keyed;
      uint32_t start;
      int32_t ready = -1;
      void prepare(int32_t y) {
        if (ready == y) return;
        ready = y;
        if (keyed) fill(bitmap, start);
        else std::memset(bitmap.pixels.data(), 0, bitmap.pixels.size());
        std::fill(marks_.begin(), marks_.end(), uint8_t(0));
      }
      uint8_t* row(int32_t y) {
        prepare(y);
        return bitmap.pixels.data();
      }
      uint8_t* marks(int32_t y) {
        prepare(y);
        return marks_.data();
      }
      bool done(int32_t y) { return sink(y, bitmap, marks_.empty() ? nullptr : &marks_); }
    };
    OneRow target{row, marks, sink, keyed, start};
    refused = read_rows(plugins, plugin, bits, width, height, row.stride, colour, marking, row16, blank16, target);
  }
  plugins.ClosePicture(plugin);
  return refused;
}

std::string CaptionText(const TKestelPic& doc) {
  if (!doc.IsOpen) return "Kestelia";
  std::string caption = "Kestel - " + doc.DisplayName;
  if (doc.pictureInfo.PageCount != 0)
    caption += " (" + std::to_string(doc.pageInfo.Width) + "x" +
               std::to_string(doc.pageInfo.Height) + "x" + std::to_string(doc.pictureInfo.Bits) +
               "bit)";
  return caption;
}

std::string ClipboardCaptionText(int32_t width, int32_t height, int32_t depth) {
  return "Kestel - Clipboard (" + std::to_string(width) + "x" + std::to_string(height) + "x" +
         std::to_string(depth) + "bit)";
}

std::string PagePanelText(const TKestelPic& doc) {
  if (!doc.IsOpen || doc.pictureInfo.PageCount <= 1) return {};
  return std::to_string(doc.pictureInfo.PageCount) + "/" + std::to_string(doc.CurrentPage);
}

}  // namespace kestel
