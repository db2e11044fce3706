/*
 * Turns the pages of one picture into a single animation file, APNG or GIF. write_animation
 * settles the frame rate and the canvas that holds every page, then hands both to one of two
 * writers, which draw each page into a frame of the full canvas size. The bitmaps, infos and, for
 * APNG, clears run in parallel: entry i of each describes the same page. Both writers build the
 * whole file in memory and call write_output last, so a failure on a late frame returns before
 * anything is handed over for writing.
 */
#include "tools/convert/anim.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#ifdef KESTEL_HAVE_GIF
#include <gif_lib.h>
#endif

namespace kestel::convert {

namespace {

// The union of the page rectangles, each placed at its displacement.
struct Canvas {
  // left and top can be negative, and a page's place in the frame is its displacement minus these.
  // Pages at DispX -5 (10 wide) and 3 (20 wide) give left -5 and width 28, and the second page
  // starts at column 8.
  int64_t left = 0, top = 0, width = 0, height = 0;
};

bool place_pages(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos, Canvas& canvas) {
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    left = std::min<int64_t>(left, infos[i].DispX);
    top = std::min<int64_t>(top, infos[i].DispY);
    // Widened before the addition, so a displacement near the 32-bit limit cannot wrap.
    right = std::max<int64_t>(right, int64_t(infos[i].DispX) + bitmaps[i].width);
    bottom = std::max<int64_t>(bottom, int64_t(infos[i].DispY) + bitmaps[i].height);
  }
  // The INT32_MAX tests below let compose narrow the width and height to int32_t without loss.
  canvas = {left, top, right - left, bottom - top};
  // Four bytes a pixel for the frame being composed: the renderer's bound.
  return canvas.width <= INT32_MAX && canvas.height <= INT32_MAX &&
         area_within(canvas.width, canvas.height, 4, kMaxBitmapBytes);
}

// One frame as a whole canvas: the page at its place with its own transparency, the rest
// transparent.
png::Image compose(const PageBitmap& b, const PageInfo& info, const std::vector<uint8_t>& clear, const Canvas& canvas,
                   bool opaque) {
  png::Image frame;
  // A frame without memory goes back as it is; write_apng tests frame.empty() and reports the
  // failure.
  if (!frame.allocate(int32_t(canvas.width), int32_t(canvas.height), png::Layout::Rgba)) return frame;
  const png::Image page = page_image(b, opaque, &clear);
  if (page.empty()) return frame;
  // Never negative, since left and top are the minimum over all pages, this one included.
  const size_t x0 = size_t(info.DispX - canvas.left), y0 = size_t(info.DispY - canvas.top);
  const size_t channels = png::Image::channels(page.layout);
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t* src = page.row(y);
    uint8_t* dst = frame.row(int32_t(y0) + y) + x0 * 4;
    for (int32_t x = 0; x < page.width; ++x, dst += 4) {
      if (page.layout == png::Layout::Indexed) {
        // An index past the end of the palette takes a default colour instead of reading outside
        // it.
        const png::Colour c = src[x] < page.palette.size() ? page.palette[src[x]] : png::Colour{};
        dst[0] = c.red, dst[1] = c.green, dst[2] = c.blue, dst[3] = c.alpha;
      } else {
        // Layouts other than indexed are read as three or four bytes a pixel; with three there is
        // no alpha to copy, so the pixel becomes opaque.
        std::memcpy(dst, src + size_t(x) * channels, 3);
        dst[3] = channels == 4 ? src[size_t(x) * channels + 3] : 255;
      }
    }
  }
  return frame;
}

// PNG numbers are big-endian, so the highest byte goes first: 0x01020304 is stored as 01 02 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The length field counts the data alone, neither the type nor the checksum. IEND passes a null
// pointer with size 0, which the test on size keeps out of the pointer arithmetic.
void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  put32(out, uint32_t(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  // The checksum covers the type and the data.
  for (size_t done = start; done < out.size();) {
    // crc32 takes its length as a uInt, which can be narrower than size_t, so the bytes go in
    // steps of at most 1 GiB.
    const size_t step = std::min<size_t>(out.size() - done, 1u << 30);
    crc = crc32(crc, out.data() + done, uInt(step));
    done += step;
  }
  put32(out, uint32_t(crc));
}

// APNG, any depth as true colour with alpha: the first frame is the default image (fcTL before
// its IDAT), the others fdAT chunks carrying the IDAT data the PNG module compressed for each
// whole-canvas frame. Every frame replaces the canvas (blend "source"), so nothing of a
// previous frame shows through.
std::optional<Failure> write_apng(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                  const std::vector<std::vector<uint8_t>>& clears, const Canvas& canvas,
                                  const ExportOptions& options, const Item& item, int32_t group) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // fcTL and fdAT chunks share this one counter, and the numbers must rise without gaps in file
  // order. Two frames with one IDAT each give fcTL 0, fcTL 1, fdAT 2.
  uint32_t sequence = 0;
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    const png::Image frame = compose(bitmaps[i], infos[i], clears[i], canvas, options.opaque);
    png::EncodeOptions encoding;
    encoding.level = options.compression;
    png::Encoded encoded;
    std::string why;
    if (frame.empty() || !png::encode(frame, encoding, encoded, why)) {
      return Failure{item.display, "frame " + std::to_string(i) + " cannot be encoded: " + (why.empty() ? "no memory" : why)};
    }
    const std::vector<png::ChunkView> chunks = png::chunks_of(encoded.view());
    if (i == 0) {
      // This one header serves every frame, so all must be encoded with the same size and layout;
      // compose gives each the canvas size and RGBA.
      for (const png::ChunkView& c : chunks)
        if (std::memcmp(c.type.data(), "IHDR", 4) == 0) put_chunk(out, "IHDR", c.data.data(), c.data.size());
      std::vector<uint8_t> actl;
      put32(actl, uint32_t(bitmaps.size()));
      // The play count: 0 repeats for ever, 1 plays once.
      put32(actl, options.loop ? 0 : 1);
      put_chunk(out, "acTL", actl.data(), actl.size());
    }
    std::vector<uint8_t> fctl;
    put32(fctl, sequence++);
    put32(fctl, uint32_t(canvas.width));
    put32(fctl, uint32_t(canvas.height));
    // The x and y offsets are zero because each frame already covers the whole canvas.
    put32(fctl, 0);
    put32(fctl, 0);
    // The delay is a fraction of a second, 1 over fps, so 10 frames a second is stored as 1/10
    // without rounding.
    put16(fctl, 1);
    put16(fctl, uint32_t(options.fps));
    fctl.push_back(0);  // dispose: none
    fctl.push_back(0);  // blend: source
    put_chunk(out, "fcTL", fctl.data(), fctl.size());
    for (const png::ChunkView& c : chunks) {
      if (std::memcmp(c.type.data(), "IDAT", 4) != 0) continue;
      if (i == 0) {
        put_chunk(out, "IDAT", c.data.data(), c.data.size());
        continue;
      }
      std::vector<uint8_t> fdat;
      fdat.reserve(c.data.size() + 4);
      // The sequence number comes before the compressed bytes and counts as chunk data. Each IDAT
      // becomes its own fdAT with its own number.
      put32(fdat, sequence++);
      fdat.insert(fdat.end(), c.data.data(), c.data.data() + c.data.size());
      put_chunk(out, "fdAT", fdat.data(), fdat.size());
    }
  }
  put_chunk(out, "IEND", nullptr, 0);
  return write_output(options.out_dir, animation_name(item, Animation::Apng, group), ByteView(out.data(), out.size()),
                      options.force, item.display);
}

#ifdef KESTEL_HAVE_GIF
// The write callback for giflib. UserData is the vector given to EGifOpen, and the full size is
// returned because giflib takes a smaller count for a write error.
int append_bytes(GifFileType* gif, const GifByteType* data, int size) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(static_cast<std::vector<uint8_t>*>(gif->UserData)->end(),
                                                             data, data + size);
  return size;
}

// Closes the file on the early returns, where an earlier error is already being reported, so its
// own result is dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Null when giflib cannot make the map; both callers report that as out of memory.
std::unique_ptr<ColorMapObject, MapFree> colour_map(const PageBitmap& b) {
  std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(KESTEL_PALETTE_ENTRIES, nullptr));
  if (!map) return map;
  for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i)
    map->Colors[i] = {b.palette[size_t(i)].Red, b.palette[size_t(i)].Green, b.palette[size_t(i)].Blue};
  return map;
}

// Compares the same three components colour_map copies, so equal palettes can share the global
// map.
bool same_palette(const PageBitmap& a, const PageBitmap& b) {
  for (size_t i = 0; i < a.palette.size(); ++i)
    if (a.palette[i].Red != b.palette[i].Red || a.palette[i].Green != b.palette[i].Green ||
        a.palette[i].Blue != b.palette[i].Blue)
      return false;
  return true;
}

// GIF: whole-canvas frames of palette indices, the key's index transparent; each frame is
// cleared before the next (disposal "background"), so transparent pixels show no old frame.
std::optional<Failure> write_gif(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                 const Canvas& canvas, const ExportOptions& options, const Item& item, int32_t group) {
  // Checked for all pages before anything else, since the code below reads each row as one-byte
  // palette indices.
  for (const PageBitmap& b : bitmaps)
    if (b.bits != 8) return Failure{item.display, "GIF holds 8-bit pictures only; --anim apng takes any depth"};
  if (canvas.width > 65535 || canvas.height > 65535)
    return Failure{item.display, "no GIF: the canvas is wider or higher than GIF's 65535 pixels"};
  // The first page supplies the global palette and the key index for the whole file. A page with
  // other colours gets a local palette, but the transparent index stays the same.
  const PageBitmap& first = bitmaps.front();
  // The key's entry is transparent; without one (or with --opaque) an entry no page uses is
  // taken for the canvas around the pages, and only when every entry is used is that opaque.
  const bool alpha = first.hasKey && !options.opaque && first.backgroundIndex >= 0;
  int transparent = alpha ? first.backgroundIndex : NO_TRANSPARENT_COLOR;
  if (!alpha) {
    std::array<bool, KESTEL_PALETTE_ENTRIES> used{};
    for (const PageBitmap& b : bitmaps)
      for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) used[b.row(y)[x]] = true;
    // Takes the lowest unused index: if the pages use only 0, 1 and 2, entry 3 becomes
    // transparent.
    for (int i = 0; i < KESTEL_PALETTE_ENTRIES && transparent == NO_TRANSPARENT_COLOR; ++i)
      if (!used[size_t(i)]) transparent = i;
  }
  const uint8_t fill = uint8_t(transparent == NO_TRANSPARENT_COLOR ? 0 : transparent);
  // Declared before gif so that it is destroyed after it: closing the GIF on an early return can
  // still write into this vector.
  std::vector<uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, append_bytes, &error));
  const auto failed = [&](int code) {
    return Failure{item.display, std::string("the GIF cannot be written: ") + (GifErrorString(code) ? GifErrorString(code) : "?")};
  };
  if (!gif) return failed(error);
  // Selects GIF89a, which transparency and extensions need. It must come before the screen
  // descriptor, as the version is written with it.
  EGifSetGifVersion(gif.get(), true);
  const auto global = colour_map(first);
  if (!global) return failed(E_GIF_ERR_NOT_ENOUGH_MEM);
  if (EGifPutScreenDesc(gif.get(), int(canvas.width), int(canvas.height), 8, fill, global.get()) == GIF_ERROR)
    return failed(gif->Error);
  if (options.loop) {
    // The application extension browsers read: loop count 0, forever. Without it GIF plays once.
    static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block id 1, then the loop count as two bytes, low byte first.
    static const GifByteType forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), sizeof netscape, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), sizeof forever, forever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif.get()) == GIF_ERROR)
      return failed(gif->Error);
  }
  // GIF counts delays in hundredths of a second.
  const int delay = std::max(1, (100 + options.fps / 2) / options.fps);
  std::vector<GifPixelType> pixels(size_t(canvas.width) * size_t(canvas.height));
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    const PageBitmap& b = bitmaps[i];
    // The buffer is shared by all frames, so without this refill the previous page would show
    // around a smaller one.
    std::fill(pixels.begin(), pixels.end(), fill);
    const size_t x0 = size_t(infos[i].DispX - canvas.left), y0 = size_t(infos[i].DispY - canvas.top);
    for (int32_t y = 0; y < b.height; ++y) {
      const uint8_t* src = b.row(y);
      GifPixelType* dst = pixels.data() + (y0 + size_t(y)) * size_t(canvas.width) + x0;
      for (int32_t x = 0; x < b.width; ++x)
        if (!alpha || src[x] != transparent) dst[x] = src[x];
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_BACKGROUND;
    // Rounded to the nearest hundredth, but at least 1: 15 frames a second gives (100 + 7) / 15 =
    // 7, while 500 gives 0, raised to 1.
    control.DelayTime = delay;
    control.TransparentColor = transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    std::unique_ptr<ColorMapObject, MapFree> local;
    // With no local map the image descriptor gets null, and the frame uses the global palette.
    if (!same_palette(first, b) && !(local = colour_map(b))) return failed(E_GIF_ERR_NOT_ENOUGH_MEM);
    // The graphics control block applies to the image that follows it, so it has to be written
    // before the descriptor.
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, int(canvas.width), int(canvas.height), false, local.get()) == GIF_ERROR)
      return failed(gif->Error);
    for (int64_t y = 0; y < canvas.height; ++y)
      if (EGifPutLine(gif.get(), pixels.data() + size_t(y) * size_t(canvas.width), int(canvas.width)) == GIF_ERROR)
        return failed(gif->Error);
  }
  // Released first so that GifCloser does not close it a second time. Closing writes the trailer,
  // so out is complete only afterwards, and an error here still counts.
  GifFileType* closing = gif.release();
  if (EGifCloseFile(closing, &error) == GIF_ERROR) return failed(error);
  return write_output(options.out_dir, animation_name(item, Animation::Gif, group), ByteView(out.data(), out.size()),
                      options.force, item.display);
}
#endif

}  // namespace

// For output "walk", group 2 as GIF gives "walk.dir2.anim.gif"; a negative group leaves out the
// ".dir" part.
std::string animation_name(const Item& item, Animation kind, int32_t group) {
  return item.output + (group >= 0 ? ".dir" + std::to_string(group) : "") +
         (kind == Animation::Gif ? ".anim.gif" : ".anim.png");
}

std::optional<Failure> write_animation(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                       const std::vector<std::vector<uint8_t>>& clears, const ExportOptions& given,
                                       const Item& item, int32_t group, int32_t fps) {
  ExportOptions options = given;
  // A positive rate in the options wins as it stands; otherwise the fps argument is used with a
  // cap, and 10 when neither is positive. An argument of 120 becomes 50 for GIF, a delay of two
  // hundredths, and stays 120 for APNG. The result must be positive, as write_gif divides by it.
  if (options.fps <= 0) options.fps = fps > 0 ? std::min(fps, options.anim == Animation::Gif ? 50 : 1000) : 10;
  Canvas canvas;
  if (!place_pages(bitmaps, infos, canvas))
    return Failure{item.display, "no animation: the pages placed by their displacements are empty or too large together"};
  // clears goes to the APNG writer only; GIF marks transparency by palette index alone.
  if (options.anim == Animation::Apng) return write_apng(bitmaps, infos, clears, canvas, options, item, group);
#ifdef KESTEL_HAVE_GIF
  return write_gif(bitmaps, infos, canvas, options, item, group);
#else
  (void)group;
  return Failure{item.display, "this kestel-convert was built without GIF; --anim apng writes the animation"};
#endif
}

}  // namespace kestel::convert
