// GIMP file plug-in: every picture the Kestel plug-ins read opens in GIMP as one layer a page,
// placed by its displacement, with the picture's palette as the colormap of an indexed image;
// STI and FRM pictures are saved back from such an image. Nothing is decoded here: pictures are read and
// written through the host session and the plug-ins of Formats/ beside this program.
//
// Where GIMP has no field for what a page carries, parasites keep it for the way back:
//   image "kestel-origin"  "X Y": the displacement of the canvas's top-left corner
//   image "kestel-fps"     "N": the frames per second the picture stores (FRM)
//   layer "kestel-app-data": the page's application data record, as stored
// An FRM's directions are in its layers' names: "page N (direction D)".
// The pixels go through libgimp's tile regions rather than GEGL buffers: GEGL's start-up (babl's
// formats, every operation module) cost each run of the plug-in more than a picture's pages did.
#define GIMP_DISABLE_DEPRECATION_WARNINGS
#include <libgimp/gimp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/table.h"
#include "host/picture/picture_session.h"
#include "platform/dir.h"

namespace {

using namespace kestel;

constexpr char kLoadProc[] = "file-kestel-load";
constexpr char kSaveStiProc[] = "file-kestel-sti-save";
constexpr char kSaveFrmProc[] = "file-kestel-frm-save";
constexpr char kFpsParasite[] = "kestel-fps";
// The directions of an FRM that has more than one.
constexpr int32_t kFrmDirections = 6;
constexpr char kOriginParasite[] = "kestel-origin";
constexpr char kAppDataParasite[] = "kestel-app-data";

// GIMP's own bound on either side of an image.
constexpr int32_t kMaxSide = 524288;

PicPlugins& registry() {
  static PicPlugins plugins(executable_directory() + "Formats/");
  return plugins;
}

// The masks of every format entry of every plug-in as GIMP's extension list: "sti,frm,...".
std::string extensions() {
  std::vector<std::string> found;
  PicPlugins& plugins = registry();
  for (int32_t p = 0; p < plugins.count(); ++p) {
    for (int32_t entry = 0; entry < 64; ++entry) {
      FormatInfo info{};
      if (!plugins.GetFormatInfo(p, entry, &info)) break;
      std::string mask(info.Mask, strnlen(info.Mask, sizeof info.Mask));
      // "*.sti;*.fr?" style lists: each extension without its wildcard prefix.
      size_t start = 0;
      while (start <= mask.size()) {
        size_t end = mask.find_first_of(";, ", start);
        if (end == std::string::npos) end = mask.size();
        std::string one = mask.substr(start, end - start);
        if (one.rfind("*.", 0) == 0) one.erase(0, 2);
        for (char& c : one) c = char(std::tolower(static_cast<unsigned char>(c)));
        // GIMP matches extensions literally: a mask with wildcards inside names nothing to it.
        if (!one.empty() && one.find_first_of("*?") == std::string::npos &&
            std::find(found.begin(), found.end(), one) == found.end())
          found.push_back(one);
        start = end + 1;
      }
    }
  }
  std::string list;
  for (const std::string& e : found) list += (list.empty() ? "" : ",") + e;
  return list;
}

void query() {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  };
  static const GimpParamDef load_return[] = {
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Output image")},
  };
  gimp_install_procedure(kLoadProc, "Loads game pictures through the Kestel plug-ins",
                         "Each page becomes a layer named \"page N\", placed by its displacement; "
                         "8-bit pictures open as indexed images with their palette.",
                         "Kestel developers", "Kestel developers", "2026", "Game pictures (Kestel)", nullptr,
                         GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return), load_args,
                         load_return);
  const std::string list = extensions();
  gimp_register_load_handler(kLoadProc, list.c_str(), "");

  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Drawable to save")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to save")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  };
  gimp_install_procedure(kSaveStiProc, "Saves STI pictures through the Kestel plug-ins",
                         "Indexed images become 8-bit pictures, a layer a page, the colormap their "
                         "palette; an RGB image of one layer becomes a 16-bit picture.",
                         "Kestel developers", "Kestel developers", "2026", "STI picture (Kestel)",
                         "INDEXED*, RGB*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, nullptr);
  gimp_register_save_handler(kSaveStiProc, "sti", "");

  gimp_install_procedure(kSaveFrmProc, "Saves FRM pictures through the Kestel plug-ins",
                         "The layers become frames from the bottom up, in six directions when their names say "
                         "\"direction D\", their colours the nearest of the FRM's palette.",
                         "Kestel developers", "Kestel developers", "2026", "FRM picture (Kestel)",
                         "INDEXED*, RGB*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0, save_args, nullptr);
  gimp_register_save_handler(kSaveFrmProc, "frm", "");
}

struct Failed {
  std::string message;
};

// One page as it came from the session, with where it lies.
struct LoadedPage {
  Image image;
  PageInfo record{};
  std::vector<uint8_t> app_data;
};

bool same_palette(const Image& a, const Image& b) { return a.palette == b.palette; }

// The pixels of an image in the layout of a GIMP layer of type: indexed pages keep their indices
// with alpha 0 on the transparent entries; everything else widened to RGB(A).
std::vector<uint8_t> layer_pixels(const Image& page, bool indexed, bool alpha) {
  const size_t n = size_t(page.width) * size_t(page.height);
  const size_t channels = indexed ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  std::vector<uint8_t> out(n * channels);
  uint8_t* o = out.data();
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t* p = page.row(y);
    for (int32_t x = 0; x < page.width; ++x) {
      Colour c;
      uint8_t index = 0;
      switch (page.layout) {
        case ImageLayout::Indexed:
          index = p[x];
          c = index < page.palette.size() ? page.palette[index] : Colour{};
          break;
        case ImageLayout::Rgb:
          c = {p[3 * x], p[3 * x + 1], p[3 * x + 2], 255};
          break;
        case ImageLayout::Rgba:
          c = {p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
          break;
      }
      if (indexed) {
        *o++ = index;
        if (alpha) *o++ = c.alpha < 128 ? 0 : 255;
      } else {
        *o++ = c.red;
        *o++ = c.green;
        *o++ = c.blue;
        if (alpha) *o++ = c.alpha;
      }
    }
  }
  return out;
}

gint32 load_image(const char* filename) {
  PictureSession session(&registry());
  const PictureOutcome opened = session.open(filename);
  if (!opened.ok())
    throw Failed{opened.taken ? "the picture's plug-in could not open it"
                              : "no Kestel plug-in takes this file"};
  const int32_t count = session.pageCount();
  if (count <= 0) throw Failed{"the picture has no pages"};

  std::vector<LoadedPage> pages;
  pages.reserve(size_t(count));
  bool has_alpha = false;
  for (int32_t n = 0; n < count; ++n) {
    LoadedPage page;
    std::string error;
    if (session.renderImage(n, false, page.image, error, &page.record) != PageResult::Ok)
      throw Failed{"page " + std::to_string(n) + ": " + error};
    if (page.image.layout == ImageLayout::Rgba) has_alpha = true;
    if (page.image.layout == ImageLayout::Indexed)
      for (const Colour& c : page.image.palette) has_alpha |= c.alpha < 255;
    session.pageAppData(n, page.app_data);
    pages.push_back(std::move(page));
  }
  // One colormap serves every layer only when every page has the same palette; otherwise the
  // image is RGB, so that no page loses a colour.
  bool indexed = pages[0].image.layout == ImageLayout::Indexed;
  for (const LoadedPage& p : pages)
    indexed = indexed && p.image.layout == ImageLayout::Indexed && same_palette(p.image, pages[0].image);

  // The canvas holds every page where its displacement puts it.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const LoadedPage& p : pages) {
    left = std::min<int64_t>(left, p.record.DispX);
    top = std::min<int64_t>(top, p.record.DispY);
    right = std::max<int64_t>(right, int64_t(p.record.DispX) + p.image.width);
    bottom = std::max<int64_t>(bottom, int64_t(p.record.DispY) + p.image.height);
  }
  if (right - left > kMaxSide || bottom - top > kMaxSide)
    throw Failed{"the pages placed by their displacements span more than GIMP's largest image"};

  const gint32 image = gimp_image_new(gint(right - left), gint(bottom - top), indexed ? GIMP_INDEXED : GIMP_RGB);
  if (image < 0) throw Failed{"GIMP could not make the image"};
  // A loaded picture has no history: without this every layer's undo step is counted against
  // the undo memory, which made thousands of pages take minutes.
  gimp_image_undo_disable(image);
  gimp_image_set_filename(image, filename);
  if (indexed) {
    std::vector<guchar> cmap;
    for (const Colour& c : pages[0].image.palette) cmap.insert(cmap.end(), {c.red, c.green, c.blue});
    gimp_image_set_colormap(image, cmap.data(), gint(pages[0].image.palette.size()));
  }
  const std::string origin = std::to_string(left) + " " + std::to_string(top);
  GimpParasite* parasite = gimp_parasite_new(kOriginParasite, GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                                             origin.size() + 1, origin.c_str());
  gimp_image_attach_parasite(image, parasite);
  gimp_parasite_free(parasite);
  if (const int32_t fps = session.group(0).FramesPerSecond; fps > 0) {
    const std::string text = std::to_string(fps);
    GimpParasite* speed = gimp_parasite_new(kFpsParasite, GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                                            text.size() + 1, text.c_str());
    gimp_image_attach_parasite(image, speed);
    gimp_parasite_free(speed);
  }
  bool groups = false;
  for (int32_t n = 0; n < count && !groups; ++n) groups = session.group(n).Group != 0;

  const GimpImageType type = indexed ? (has_alpha ? GIMP_INDEXEDA_IMAGE : GIMP_INDEXED_IMAGE)
                                     : (has_alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
  for (size_t n = 0; n < pages.size(); ++n) {
    const LoadedPage& p = pages[n];
    std::string name = "page " + std::to_string(n);
    if (groups) name += " (direction " + std::to_string(session.group(int32_t(n)).Group) + ")";
    const gint32 layer = gimp_layer_new(image, name.c_str(), p.image.width, p.image.height, type, 100,
                                        GIMP_LAYER_MODE_NORMAL);
    // Page 0 at the bottom, as GIMP's animations count their frames.
    gimp_image_insert_layer(image, layer, 0, 0);
    gimp_layer_set_offsets(layer, gint(p.record.DispX - left), gint(p.record.DispY - top));
    std::vector<uint8_t> pixels = layer_pixels(p.image, indexed, has_alpha);
    GimpDrawable* drawable = gimp_drawable_get(layer);
    GimpPixelRgn region;
    gimp_pixel_rgn_init(&region, drawable, 0, 0, p.image.width, p.image.height, TRUE, FALSE);
    gimp_pixel_rgn_set_rect(&region, pixels.data(), 0, 0, p.image.width, p.image.height);
    gimp_drawable_flush(drawable);
    gimp_drawable_detach(drawable);
    if (!p.app_data.empty()) {
      GimpParasite* data = gimp_parasite_new(kAppDataParasite, GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                                             p.app_data.size(), p.app_data.data());
      gimp_item_attach_parasite(layer, data);
      gimp_parasite_free(data);
    }
  }
  gimp_image_undo_enable(image);
  return image;
}

// The displacement of the canvas's top-left corner that loading recorded; 0, 0 for an image
// made in GIMP.
void canvas_origin(gint32 image, int32_t& x, int32_t& y) {
  x = y = 0;
  GimpParasite* parasite = gimp_image_get_parasite(image, kOriginParasite);
  if (!parasite) return;
  const std::string text(static_cast<const char*>(gimp_parasite_data(parasite)), gimp_parasite_data_size(parasite));
  long ox = 0, oy = 0;
  if (std::sscanf(text.c_str(), "%ld %ld", &ox, &oy) == 2 && ox >= INT_MIN && ox <= INT_MAX && oy >= INT_MIN &&
      oy <= INT_MAX) {
    x = int32_t(ox);
    y = int32_t(oy);
  }
  gimp_parasite_free(parasite);
}

// A layer's pixels as GIMP holds them: indices (with alpha) or RGB(A), channels bytes each.
struct LayerPixels {
  gint32 layer = -1;
  gint width = 0, height = 0;
  size_t channels = 0;
  bool alpha = false;
  std::vector<uint8_t> bytes;
};

// A layer's name, as GIMP hands it over (a copy to free).
std::string layer_name(gint32 layer) {
  char* name = gimp_item_get_name(layer);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

LayerPixels read_layer(gint32 layer) {
  LayerPixels out;
  out.layer = layer;
  out.width = gimp_drawable_width(layer);
  out.height = gimp_drawable_height(layer);
  out.alpha = gimp_drawable_has_alpha(layer);
  const bool indexed = gimp_drawable_is_indexed(layer);
  out.channels = indexed ? (out.alpha ? 2 : 1) : (out.alpha ? 4 : 3);
  out.bytes.resize(size_t(out.width) * size_t(out.height) * out.channels);
  GimpDrawable* drawable = gimp_drawable_get(layer);
  if (size_t(drawable->bpp) != out.channels) {
    gimp_drawable_detach(drawable);
    throw Failed{"layer \"" + layer_name(layer) + "\" has pixels of an unexpected size"};
  }
  GimpPixelRgn region;
  gimp_pixel_rgn_init(&region, drawable, 0, 0, out.width, out.height, FALSE, FALSE);
  gimp_pixel_rgn_get_rect(&region, out.bytes.data(), 0, 0, out.width, out.height);
  gimp_drawable_detach(drawable);
  return out;
}

bool clear_at(const LayerPixels& l, size_t i) { return l.alpha && l.bytes[i * l.channels + l.channels - 1] < 128; }

// The layer as the session's image: indexed layers as indices into palette, shifted by shift
// (1 when the colormap had to make room for the key at 0), pixels with alpha below one half at
// entry 0, the key; others as RGBA.
Image layer_image(const LayerPixels& l, bool indexed, const std::vector<Colour>& palette, int shift) {
  Image out;
  if (!out.allocate(l.width, l.height, indexed ? ImageLayout::Indexed : ImageLayout::Rgba))
    throw Failed{"a layer is too large"};
  if (indexed) out.palette = palette;
  size_t i = 0;
  for (int32_t y = 0; y < l.height; ++y) {
    uint8_t* o = out.row(y);
    for (int32_t x = 0; x < l.width; ++x, ++i) {
      const uint8_t* in = &l.bytes[i * l.channels];
      const bool clear = clear_at(l, i);
      if (indexed) {
        o[x] = clear ? 0 : uint8_t(in[0] + shift);
      } else {
        o[4 * x] = in[0];
        o[4 * x + 1] = in[1];
        o[4 * x + 2] = in[2];
        o[4 * x + 3] = clear ? 0 : 255;
      }
    }
  }
  return out;
}

const formats::NewKind* new_kind(const char* name) {
  for (const formats::NewKind& kind : formats::kNewKinds)
    if (std::strcmp(kind.name, name) == 0) return &kind;
  return nullptr;
}

// The image's layers as pages: the bottom layer first, page 0, as loading stacked them.
std::vector<gint32> pages_of(gint32 image) {
  gint layer_count = 0;
  gint* stack = gimp_image_get_layers(image, &layer_count);
  std::vector<gint32> layers(stack, stack + layer_count);
  g_free(stack);
  std::reverse(layers.begin(), layers.end());
  if (layers.empty()) throw Failed{"the image has no layers"};
  return layers;
}

void save_sti(gint32 image, const char* filename) {
  std::vector<gint32> layers = pages_of(image);
  const GimpImageBaseType base = gimp_image_base_type(image);
  const bool indexed = base == GIMP_INDEXED;
  if (!indexed && base != GIMP_RGB) throw Failed{"only indexed and RGB images can be saved as STI"};
  if (!indexed && layers.size() > 1)
    throw Failed{"an RGB image is saved as a 16-bit STI, which holds one page: this image has " +
                 std::to_string(layers.size()) + " layers (make it indexed to keep them as pages)"};

  std::vector<LayerPixels> pixels;
  for (gint32 layer : layers) pixels.push_back(read_layer(layer));

  // An 8-bit STI's entry 0 is its key: transparent pixels go there. The colormap becomes the
  // palette as it is when no visible pixel uses entry 0; else every entry moves up one.
  std::vector<Colour> palette;
  int shift = 0;
  if (indexed) {
    gint colours = 0;
    guchar* cmap = gimp_image_get_colormap(image, &colours);
    for (gint i = 0; i < colours; ++i) palette.push_back({cmap[3 * i], cmap[3 * i + 1], cmap[3 * i + 2], 255});
    g_free(cmap);
    bool zero_visible = false;
    for (const LayerPixels& l : pixels)
      for (size_t i = 0, n = size_t(l.width) * size_t(l.height); i < n && !zero_visible; ++i)
        zero_visible = !clear_at(l, i) && l.bytes[i * l.channels] == 0;
    if (palette.empty() || zero_visible) {
      if (palette.size() > 255)
        throw Failed{"an 8-bit STI holds at most 255 colours besides the transparent key: this colormap has " +
                     std::to_string(palette.size()) + " and uses entry 0 for visible pixels"};
      palette.insert(palette.begin(), Colour{0, 0, 0, 255});
      shift = 1;
    }
    palette[0].alpha = 0;
    palette.resize(KESTEL_PALETTE_ENTRIES, Colour{0, 0, 0, 255});
  }

  int32_t origin_x = 0, origin_y = 0;
  canvas_origin(image, origin_x, origin_y);

  PictureSession session(&registry());
  const formats::NewKind* kind = new_kind(indexed ? "sti8" : "sti16");
  if (!kind) throw Failed{"this build has no STI writer"};
  if (std::optional<std::string> failed = session.create(kind->mask, kind->entry, filename)) throw Failed{*failed};
  PageSpec wanted;
  if (indexed) {
    if (std::optional<std::string> failed = session.choosePalette({}, &palette, wanted, wanted.palette_ready))
      throw Failed{*failed};
  }
  for (size_t n = 0; n < layers.size(); ++n) {
    const gint32 layer = layers[n];
    gint ox = 0, oy = 0;
    gimp_drawable_offsets(layer, &ox, &oy);
    wanted.at = -1;
    wanted.disp_x = int32_t(int64_t(ox) + origin_x);
    wanted.disp_y = int32_t(int64_t(oy) + origin_y);
    wanted.app_data.clear();
    if (GimpParasite* data = gimp_item_get_parasite(layer, kAppDataParasite)) {
      const auto* bytes = static_cast<const uint8_t*>(gimp_parasite_data(data));
      wanted.app_data.assign(bytes, bytes + gimp_parasite_data_size(data));
      gimp_parasite_free(data);
    }
    const Image page = layer_image(pixels[n], indexed, palette, shift);
    if (std::optional<std::string> failed = session.insertImage(page, wanted))
      throw Failed{"layer \"" + layer_name(layer) + "\": " + *failed};
  }
  ReplaceError why{};
  if (session.saveTo(filename, &why) != kPicOk) throw Failed{std::string("cannot be written: ") + replace_error_text(why)};
}

// The layer as RGBA, indexed pixels through the colormap; alpha below one half transparent.
Image rgba_image(const LayerPixels& l, const std::vector<Colour>& colormap) {
  Image out;
  if (!out.allocate(l.width, l.height, ImageLayout::Rgba)) throw Failed{"a layer is too large"};
  const bool indexed = !colormap.empty();
  size_t i = 0;
  for (int32_t y = 0; y < l.height; ++y) {
    uint8_t* o = out.row(y);
    for (int32_t x = 0; x < l.width; ++x, ++i) {
      const uint8_t* in = &l.bytes[i * l.channels];
      Colour c = indexed ? (in[0] < colormap.size() ? colormap[in[0]] : Colour{0, 0, 0, 255})
                         : Colour{in[0], in[1], in[2], 255};
      o[4 * x] = c.red;
      o[4 * x + 1] = c.green;
      o[4 * x + 2] = c.blue;
      o[4 * x + 3] = clear_at(l, i) ? 0 : 255;
    }
  }
  return out;
}

// A key colour for a page that no visible pixel of it has: the host turns clear pixels into the
// key, and the writer every pixel of the key's colour into transparency, so a key left to the
// picture (black for a new FRM) would make its visible black pixels transparent.
void choose_key(const Image& page, PageSpec& wanted) {
  std::vector<bool> used(1u << 24);
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t* p = page.row(y);
    for (int32_t x = 0; x < page.width; ++x, p += 4)
      if (p[3] >= 128) used[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]] = true;
  }
  // Steps of an odd size visit every colour once.
  uint32_t key = 0xFCFCFC;  // the key FRM files show
  for (uint32_t tried = 0; used[key]; ++tried) {
    if (tried == 1u << 24) throw Failed{"a layer holds every colour, none is left for the transparent key"};
    key = (key + 0x010203) & 0xFFFFFF;
  }
  wanted.has_key = true;
  wanted.key[0] = int32_t(key >> 16);
  wanted.key[1] = int32_t(key >> 8 & 0xFF);
  wanted.key[2] = int32_t(key & 0xFF);
}

// The direction a layer's name gives ("... direction D"), or -1.
int32_t direction_of(const char* name) {
  const char* at = name ? std::strstr(name, "direction ") : nullptr;
  if (!at) return -1;
  at += std::strlen("direction ");
  if (*at < '0' || *at >= '0' + kFrmDirections) return -1;
  return at[1] >= '0' && at[1] <= '9' ? -1 : *at - '0';
}

void save_frm(gint32 image, const char* filename) {
  std::vector<gint32> layers = pages_of(image);
  const GimpImageBaseType base = gimp_image_base_type(image);
  if (base != GIMP_INDEXED && base != GIMP_RGB) throw Failed{"only indexed and RGB images can be saved as FRM"};

  // Frames in the order of their directions, each direction's in the order of the layers.
  std::vector<std::vector<gint32>> by_direction(kFrmDirections);
  size_t named = 0;
  for (gint32 layer : layers) {
    const int32_t d = direction_of(layer_name(layer).c_str());
    if (d >= 0) ++named;
    by_direction[size_t(std::max(d, 0))].push_back(layer);
  }
  int32_t directions = 1;
  if (named != 0) {
    if (named != layers.size()) throw Failed{"some layers name a direction and some do not"};
    for (const std::vector<gint32>& frames : by_direction)
      if (frames.size() != by_direction[0].size())
        throw Failed{"an FRM's six directions hold the same number of frames: the layers give " +
                     std::to_string(by_direction[0].size()) + " to direction 0 and " + std::to_string(frames.size()) +
                     " to another"};
    directions = kFrmDirections;
    layers.clear();
    for (const std::vector<gint32>& frames : by_direction) layers.insert(layers.end(), frames.begin(), frames.end());
  }

  std::vector<Colour> colormap;
  if (base == GIMP_INDEXED) {
    gint colours = 0;
    guchar* cmap = gimp_image_get_colormap(image, &colours);
    for (gint i = 0; i < colours; ++i) colormap.push_back({cmap[3 * i], cmap[3 * i + 1], cmap[3 * i + 2], 255});
    g_free(cmap);
    if (colormap.empty()) throw Failed{"the image has no colormap"};
  }
  int32_t fps = 0;
  if (GimpParasite* speed = gimp_image_get_parasite(image, kFpsParasite)) {
    const std::string text(static_cast<const char*>(gimp_parasite_data(speed)), gimp_parasite_data_size(speed));
    fps = std::clamp(std::atoi(text.c_str()), 0, 1000);
    gimp_parasite_free(speed);
  }
  int32_t origin_x = 0, origin_y = 0;
  canvas_origin(image, origin_x, origin_y);

  PictureSession session(&registry());
  const formats::NewKind* kind = new_kind("frm");
  if (!kind) throw Failed{"this build has no FRM writer"};
  if (std::optional<std::string> failed = session.create(kind->mask, kind->entry, filename)) throw Failed{*failed};
  if (directions != 1 || fps != 0)
    if (std::optional<std::string> failed = session.setGroups(directions, fps)) throw Failed{*failed};
  for (gint32 layer : layers) {
    gint ox = 0, oy = 0;
    gimp_drawable_offsets(layer, &ox, &oy);
    PageSpec wanted;
    wanted.disp_x = int32_t(int64_t(ox) + origin_x);
    wanted.disp_y = int32_t(int64_t(oy) + origin_y);
    const Image page = rgba_image(read_layer(layer), colormap);
    choose_key(page, wanted);
    if (std::optional<std::string> failed = session.insertImage(page, wanted)) {
      throw Failed{"layer \"" + layer_name(layer) + "\": " + *failed};
    }
  }
  ReplaceError why{};
  if (session.saveTo(filename, &why) != kPicOk) throw Failed{std::string("cannot be written: ") + replace_error_text(why)};
}

void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn, GimpParam** values) {
  static GimpParam result[2];
  static std::string message;
  *nreturn = 1;
  *values = result;
  result[0].type = GIMP_PDB_STATUS;
  result[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  try {
    if (std::strcmp(name, kLoadProc) == 0 && nparams >= 3) {
      const gint32 image = load_image(param[1].data.d_string);
      *nreturn = 2;
      result[1].type = GIMP_PDB_IMAGE;
      result[1].data.d_image = image;
      result[0].data.d_status = GIMP_PDB_SUCCESS;
    } else if (std::strcmp(name, kSaveStiProc) == 0 && nparams >= 4) {
      save_sti(param[1].data.d_image, param[3].data.d_string);
      result[0].data.d_status = GIMP_PDB_SUCCESS;
    } else if (std::strcmp(name, kSaveFrmProc) == 0 && nparams >= 4) {
      save_frm(param[1].data.d_image, param[3].data.d_string);
      result[0].data.d_status = GIMP_PDB_SUCCESS;
    }
  } catch (const Failed& failed) {
    const bool saving = std::strcmp(name, kSaveStiProc) == 0 || std::strcmp(name, kSaveFrmProc) == 0;
    const char* file = nparams >= 4 && saving ? param[3].data.d_string
                       : nparams >= 2                                       ? param[1].data.d_string
                                                                            : "";
    message = std::string(file) + ": " + failed.message;
    *nreturn = 2;
    result[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    result[1].type = GIMP_PDB_STRING;
    result[1].data.d_string = const_cast<gchar*>(message.c_str());
  } catch (const std::bad_alloc&) {
    message = "not enough memory";
    *nreturn = 2;
    result[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    result[1].type = GIMP_PDB_STRING;
    result[1].data.d_string = const_cast<gchar*>(message.c_str());
  }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
