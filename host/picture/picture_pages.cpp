// The picture session's page edits: inserting an image as a page (24-bit rows, or indices into a
// palette chosen so that no colour changes unseen), setting a page's displacement and record of
// application data, and replacing a page's pixels in place.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "host/picture/picture_session.h"
#include "plugins/common/nearest.h"

namespace kestel {

namespace {

Colour colour_at(const Image& image, const uint8_t* row, int32_t x) {
  switch (image.layout) {
    case ImageLayout::Indexed: {
      const uint8_t i = row[x];
      // An index past the palette's end, such as 20 with 16 entries, reads as transparent black
      // and not as memory beyond the palette.
      return i < image.palette.size() ? image.palette[i] : Colour{0, 0, 0, 0};
    }
    case ImageLayout::Rgb: return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    case ImageLayout::Rgba: break;
  }
  return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
}

// For a picture without a key colour of its own (a new FRM), whose pages take transparency by the
// key each brings: when a visible pixel holds the key, another colour that none holds, so that
// no visible pixel turns clear with the transparent ones.
void free_key(const Image& image, int32_t key[3]) {
  // Packed as 0xRRGGBB, the same form the pixels are compared in: key 255, 0, 255 becomes
  // 0xFF00FF.
  const uint32_t wanted = uint32_t(key[0]) << 16 | uint32_t(key[1]) << 8 | uint32_t(key[2]);
  bool clear = false, taken = false;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      const Colour c = colour_at(image, image.row(y), x);
      // Alpha is cut at 128 throughout: 127 counts as transparent, 128 as visible.
      if (c.alpha < 128) clear = true;
      else taken = taken || (uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue) == wanted;
    }
  if (!clear || !taken) return;
  // One flag for each of the 16777216 colours, about 2 MB when packed as bits, so it is built
  // after the first pass has shown a clash.
  std::vector<bool> used(size_t(1) << 24);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      const Colour c = colour_at(image, image.row(y), x);
      if (c.alpha >= 128) used[uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue] = true;
    }
  // Takes the lowest unused colour: if black and 0x000001 are used and 0x000002 is not, the key
  // becomes 0, 0, 2. Should all colours be used, the key stays as it was.
  for (uint32_t c = 0; c < used.size(); ++c)
    if (!used[c]) {
      key[0] = int32_t(c >> 16);
      key[1] = int32_t((c >> 8) & 0xFF);
      key[2] = int32_t(c & 0xFF);
      return;
    }
}

uint32_t rgb_of(const Colour& c) { return uint32_t(c.red) << 16 | c.green << 8 | c.blue; }

// Entries 1 to 255 by colour (the first entry of each), and the nearest for colours without
// one, found as the picture plug-ins find it for 24-bit pages (plugins/common/nearest.h).
class PaletteIndex {
 public:
  // Reads 256 entries and keeps the pointer for find, so the palette must have that many and
  // outlive this object.
  explicit PaletteIndex(const PaletteEntry* palette) : palette_(palette) {
    uint8_t rgb_bytes[3 * 256];
    for (int i = 0; i < 256; ++i) {
      rgb_bytes[3 * i] = palette[i].Red;
      rgb_bytes[3 * i + 1] = palette[i].Green;
      rgb_bytes[3 * i + 2] = palette[i].Blue;
    }
    nearest_->reset(rgb_bytes, 1);
    // Runs downwards so that the lowest of equal entries is written last and wins: with the same
    // colour at 7 and 40, find gives 7. Entry 0 is left out because it stands for the key, and a
    // visible pixel mapped to it would turn transparent.
    for (int i = 255; i >= 1; --i) exact_[rgb(i)] = uint8_t(i);
  }
  uint8_t find(uint32_t colour, Recolouring& recoloured) {
    if (auto it = exact_.find(colour); it != exact_.end()) return it->second;
    const uint8_t i = nearest_->find(colour);
    const PaletteEntry& e = palette_[i];
    const int r = int(colour >> 16), g = int(colour >> 8 & 255), b = int(colour & 255);
    ++recoloured.pixels;
    // The worst difference in a single channel over all calls, not a sum: colour 255, 128, 0 drawn
    // with entry 250, 130, 4 differs by 5, 2 and 4, so it counts as 5. The pixel counter above
    // rises for each such pixel, also when the colour repeats.
    recoloured.worst = std::max({recoloured.worst, std::abs(e.Red - r), std::abs(e.Green - g), std::abs(e.Blue - b)});
    return i;
  }

 private:
  uint32_t rgb(int i) const { return uint32_t(palette_[i].Red) << 16 | palette_[i].Green << 8 | palette_[i].Blue; }
  const PaletteEntry* palette_;
  std::unordered_map<uint32_t, uint8_t> exact_;
  std::unique_ptr<NearestColour> nearest_ = std::make_unique<NearestColour>();  // its tables are large
};

// Indices into the picture's palette for every pixel; 0 (the key) for transparent ones and
// those of the key colour.
void index_pixels(const Image& image, const PaletteEntry* palette, uint32_t key, std::vector<uint8_t>& pixels,
                  Recolouring& recoloured) {
  const size_t width = size_t(image.width);
  // Zero is the key's index, so the loop below can simply skip transparent pixels.
  pixels.assign(width * size_t(image.height), 0);
  // An indexed image whose palette is the picture's keeps its indices as they are, also where
  // two entries share a colour.
  bool same_palette = image.layout == ImageLayout::Indexed && image.palette.size() <= KESTEL_PALETTE_ENTRIES;
  // Just the entries the image has are compared, so a 16-colour image matches when its colours
  // equal the picture's first 16. One differing entry sends all pixels through the colour search.
  for (size_t i = 0; same_palette && i < image.palette.size(); ++i) {
    const Colour& c = image.palette[i];
    same_palette = c.red == palette[i].Red && c.green == palette[i].Green && c.blue == palette[i].Blue;
  }
  PaletteIndex index(palette);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = pixels.data() + size_t(y) * width;
    for (int32_t x = 0; x < image.width; ++x) {
      const Colour c = colour_at(image, src, x);
      if (c.alpha < 128 || rgb_of(c) == key) continue;
      // A copied index lies within the image's palette, since colour_at gives alpha 0 for one past
      // its end and the pixel was skipped above.
      dst[x] = same_palette ? src[x] : index.find(rgb_of(c), recoloured);
    }
  }
}

std::string no_page(int32_t page, int32_t count) {
  return "there is no page " + std::to_string(page) + " (the picture has " + std::to_string(count) + " pages)";
}

}  // namespace

// Looked up afresh on each call, because opening the document again may change PluginIndex; null
// when no plug-in holds the picture.
const PluginEntry* PictureSession::entry() const {
  const PicPlugins* plugins = doc_.plugins();
  const int32_t i = doc_.PluginIndex;
  return plugins && i >= 0 && i < plugins->count() ? &plugins->entry(i) : nullptr;
}

// Builds the plug-in's name, text and, if it gives one, its reason after a colon. Call it straight
// after the failed export, before a reopen, as the reason belongs to the plug-in's last edit.
std::string PictureSession::refused(const std::string& text) const {
  const std::string why = doc_.plugins() ? doc_.plugins()->ErrorText(doc_.PluginIndex) : "";
  const std::string plugin = entry() ? pluginName() : "no plug-in";
  return plugin + " " + text + (why.empty() ? "" : ": " + why);
}

bool PictureSession::takesIndices() const {
  // GetPalette is required too, because choosePalette and insertImage read the current palette
  // before they write to it or match against it.
  const PluginEntry* e = entry();
  return doc_.IsOpen && e && e->SetPalette && e->CreateIndexedPage && e->GetPalette && doc_.pictureInfo.Bits == 8;
}

// Returns a failure text, or nothing. Nothing with ready still false means that no palette was set
// because none applies: the picture takes no indices, or it has pages whose palette stays. A given
// palette turns both of those cases into failures, so that it is not dropped silently.
std::optional<std::string> PictureSession::choosePalette(const std::vector<const Image*>& images,
                                                         const std::vector<Colour>* given, const PageSpec& wanted,
                                                         bool& ready) {
  ready = false;
  if (!takesIndices()) {
    if (given) return (entry() ? pluginName() : std::string("no plug-in")) + " takes no palette for this picture";
    return std::nullopt;
  }
  if (pageCount() > 0) {
    if (given) return std::string("the picture has pages and keeps their palette; a palette is given only to a picture without pages");
    return std::nullopt;
  }
  std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES> palette{};
  const PluginEntry& e = *entry();
  // Read first so that entries a short given palette does not reach keep their values: 16 given
  // colours replace 0 to 15 and leave 16 to 255.
  e.GetPalette(palette.data());
  const PictureInfo& p = doc_.pictureInfo;
  const int32_t key[3] = {wanted.has_key ? wanted.key[0] : p.KeyRed, wanted.has_key ? wanted.key[1] : p.KeyGreen,
                          wanted.has_key ? wanted.key[2] : p.KeyBlue};
  if (given) {
    for (size_t i = 0; i < given->size() && i < palette.size(); ++i)
      palette[i] = {(*given)[i].red, (*given)[i].green, (*given)[i].blue, 0};
  } else {
    // The key takes entry 0, which index_pixels writes for transparent pixels; the images' colours
    // follow from entry 1.
    palette[0] = {uint8_t(key[0]), uint8_t(key[1]), uint8_t(key[2]), 0};
    const uint32_t key_rgb = uint32_t(key[0]) << 16 | uint32_t(key[1]) << 8 | uint32_t(key[2]);
    std::unordered_map<uint32_t, bool> seen;
    std::vector<uint32_t> order;
    // Collects the distinct visible colours in the order they first appear. The count is tested
    // between rows, so order may pass 255 within a row; at exactly 255 the scan goes on, since a
    // later row may hold the one colour too many.
    for (const Image* image : images)
      for (int32_t y = 0; y < image->height && order.size() <= 255; ++y) {
        const uint8_t* row = image->row(y);
        for (int32_t x = 0; x < image->width; ++x) {
          const Colour c = colour_at(*image, row, x);
          // emplace reports false in second for a colour already seen, which makes this one test
          // both the lookup and the record.
          if (c.alpha < 128 || rgb_of(c) == key_rgb || !seen.emplace(rgb_of(c), true).second) continue;
          order.push_back(rgb_of(c));
        }
      }
    if (order.size() > 255)
      return std::string("the images hold more than the 255 colours besides the key that an 8-bit picture holds: reduce "
                         "them first (for instance with ImageMagick's -colors 255) or give a palette");
    // Colour 0x102030 at place 0 becomes entry 1 with red 16, green 32, blue 48.
    for (size_t i = 0; i < order.size(); ++i)
      palette[i + 1] = {uint8_t(order[i] >> 16), uint8_t(order[i] >> 8), uint8_t(order[i]), 0};
  }
  // Set before the call, because a plug-in that then reports failure may already have changed the
  // image.
  doc_.Modified = true;
  if (!e.SetPalette(palette.data())) return refused("could not set the palette");
  if (auto failure = reopenEdited()) return failure;
  ready = true;
  return std::nullopt;
}

// Checks position and size, settles the key, converts the image to the rows the plug-in takes (one
// index per pixel, or blue, green, red), inserts them and opens the result again. The return value
// is empty on success and otherwise the text of the failure.
std::optional<std::string> PictureSession::insertImage(const Image& image, const PageSpec& wanted, Recolouring* recoloured) {
  const std::string plugin = doc_.PluginIndex >= 0 && doc_.plugins() ? pluginName() : "no plug-in";
  if (!canInsertPages()) return plugin + " cannot write pages of this picture";
  const int32_t count = doc_.pictureInfo.PageCount;
  // A negative position appends. With 3 pages, 0 to 3 are accepted, 3 being the same as appending.
  const int32_t at = wanted.at < 0 ? count : wanted.at;
  if (at > count)
    return "page " + std::to_string(at) + " is past the end (the picture has " + std::to_string(count) + " pages)";
  if (image.empty() || (image.layout == ImageLayout::Indexed && image.palette.empty())) return "the image is empty";
  PageInfo info{};
  info.Width = image.width;
  info.Height = image.height;
  info.DispX = wanted.disp_x;
  info.DispY = wanted.disp_y;
  const PictureInfo& p = doc_.pictureInfo;
  // The caller's key goes before the picture's own, and black is used when neither has one.
  int32_t key[3] = {wanted.has_key ? wanted.key[0] : p.HasKey ? p.KeyRed : 0,
                    wanted.has_key ? wanted.key[1] : p.HasKey ? p.KeyGreen : 0,
                    wanted.has_key ? wanted.key[2] : p.HasKey ? p.KeyBlue : 0};
  // An existing page means the palette is already in use. Without pages, indices are used just
  // when the caller says the palette is ready; otherwise the page goes in as 24-bit rows.
  const bool indices = takesIndices() && (count > 0 || wanted.palette_ready);
  // A key the caller or the picture fixed is left alone, and with indices transparency is entry 0
  // and not a colour search.
  if (!wanted.has_key && !p.HasKey && !indices) free_key(image, key);
  info.KeyRed = key[0];
  info.KeyGreen = key[1];
  info.KeyBlue = key[2];

  // Tested before any pixel buffer is allocated, at 3 bytes per pixel for indexed pages too.
  if (info.Width > 0 && info.Height > 0 && !area_within(info.Width, info.Height, 3, kMaxBitmapBytes))
    return "the image is too large";
  const PluginEntry* e = entry();
  // Rows are packed without padding: a width of 10 gives 10 bytes for indices and 30 for colours.
  const size_t stride = size_t(info.Width) * (indices ? 1 : 3);
  std::vector<uint8_t> pixels;
  if (indices) {
    std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES> palette{};
    e->GetPalette(palette.data());
    Recolouring ignored;
    index_pixels(image, palette.data(), uint32_t(key[0]) << 16 | uint32_t(key[1]) << 8 | uint32_t(key[2]), pixels,
                 recoloured ? *recoloured : ignored);
  } else {
    pixels.resize(stride * size_t(info.Height));
    for (int32_t y = 0; y < info.Height; ++y) {
      const uint8_t* src = image.row(y);
      uint8_t* dst = pixels.data() + size_t(y) * stride;
      for (int32_t x = 0; x < info.Width; ++x, dst += 3) {
        const Colour c = colour_at(image, src, x);
        const bool clear = c.alpha < 128;
        // The rows run blue, green, red while key is stored red, green, blue, hence the reversed
        // subscripts.
        dst[0] = uint8_t(clear ? key[2] : c.blue);
        dst[1] = uint8_t(clear ? key[1] : c.green);
        dst[2] = uint8_t(clear ? key[0] : c.red);
      }
    }
  }
  std::vector<const uint8_t*> rows(size_t(info.Height));
  // The pointers lead into pixels, so it must not be resized from here until the plug-in has
  // returned.
  for (int32_t y = 0; y < info.Height; ++y) rows[size_t(y)] = pixels.data() + size_t(y) * stride;
  bool done = false;
  if (indices) {
    // This branch calls the export directly, past PictureFile::insertPage, and so has to mark the
    // change itself.
    doc_.Modified = true;
    done = e->CreateIndexedPage(at, rows.data(), &info) != 0;
  } else {
    done = doc_.insertPage(at, rows.data(), info) == EditResult::Done;
  }
  if (!done) {
    // The text is fetched before the reopen, whose plug-in calls could replace the reason for the
    // refusal.
    const std::string why = refused("could not insert the page");
    doc_.reopen();  // the plug-in may have changed the image part way
    return why;
  }
  if (!wanted.app_data.empty()) {
    if (!e->SetPageData) return plugin + " keeps no application data for pages";
    // The insertion does not refresh what the plug-in has opened, so the picture is opened again
    // before the new page is addressed by its index.
    if (auto failure = reopenEdited()) return failure;
    if (!e->SetPageData(at, wanted.app_data.data(), int32_t(wanted.app_data.size())))
      return refused("could not set the page's application data");
  }
  return reopenEdited();
}

std::optional<std::string> PictureSession::setGroups(int32_t groups, int32_t fps) {
  const PluginEntry* e = entry();
  if (!e || !e->SetPageGroups) return (e ? pluginName() : std::string("no plug-in")) + " keeps no directions or speed";
  doc_.Modified = true;
  if (!e->SetPageGroups(groups, fps)) return refused("could not set the directions and speed");
  return reopenEdited();
}

// A null disp or app_data leaves that part as it is, whereas an empty vector is still handed over,
// with length 0. Both edits share the one reopen at the end.
std::optional<std::string> PictureSession::setPage(int32_t page, const int32_t* disp, const std::vector<uint8_t>* app_data) {
  const PluginEntry* e = entry();
  const std::string plugin = e ? pluginName() : "no plug-in";
  if (page < 0 || page >= pageCount()) return no_page(page, pageCount());
  if (disp) {
    if (!e->SetPageDisp) return plugin + " cannot set displacements";
    doc_.Modified = true;
    if (!e->SetPageDisp(page, disp[0], disp[1])) return refused("could not set the displacement");
  }
  if (app_data) {
    if (!e->SetPageData) return plugin + " keeps no application data for pages";
    doc_.Modified = true;
    if (!e->SetPageData(page, app_data->data(), int32_t(app_data->size())))
      return refused("could not set the page's application data");
  }
  return reopenEdited();
}

// Works by deleting the page and inserting the new one at the same index, so whatever is to
// survive, the displacement and the application data, is read before the deletion.
std::optional<std::string> PictureSession::replacePage(int32_t page, const Image& image, PageSpec wanted, bool has_disp,
                                                       Recolouring* recoloured) {
  if (page < 0 || page >= pageCount()) return no_page(page, pageCount());
  PageInfo old{};
  if (!this->page(page, old)) return "page " + std::to_string(page) + " cannot be opened";
  if (!has_disp) {
    wanted.disp_x = old.DispX;
    wanted.disp_y = old.DispY;
  }
  // The result can be ignored: a page without data leaves app_data empty, and insertImage then
  // skips that step.
  if (wanted.app_data.empty()) pageAppData(page, wanted.app_data);
  // The palette stays what it is, also when the page was the only one.
  wanted.palette_ready = true;
  wanted.at = page;
  if (auto failure = deletePage(page)) return failure;
  return insertImage(image, wanted, recoloured);
}

bool PictureSession::pageAppData(int32_t page, std::vector<uint8_t>& data, std::string* text) const {
  const PluginEntry* e = entry();
  data.clear();
  if (text) text->clear();
  if (!doc_.IsOpen || !e || !e->GetPageData) return false;
  // Called without a buffer first to learn the length; the second call below fills one of exactly
  // that size. Lengths above 65536 are refused before anything is allocated for them.
  const int32_t length = e->GetPageData(page, nullptr, 0, nullptr, 0);
  if (length <= 0 || length > 65536) return false;
  data.resize(size_t(length));
  char words[512] = {};
  // A second answer that differs from the first counts as a failure, and data is emptied so that
  // the caller does not see a partly filled buffer.
  if (e->GetPageData(page, data.data(), length, text ? words : nullptr, text ? int32_t(sizeof words) : 0) != length) {
    data.clear();
    return false;
  }
  if (text) *text = std::string(words, strnlen(words, sizeof words));
  return true;
}

int32_t PictureSession::appDataSize() const {
  const PluginEntry* e = entry();
  // Asks with -1 in place of a page; a negative answer is raised to 0, the same value as for a
  // plug-in without the export.
  return doc_.IsOpen && e && e->GetPageData ? std::max(e->GetPageData(-1, nullptr, 0, nullptr, 0), 0) : 0;
}

}  // namespace kestel
