#include "tools/png/png.h"

#include <spng.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestel::png {

namespace {

// Measured on the corpus and the samples against the files written before (zlib's default
// level through libpng): palette pages at level 1, unfiltered, come out 1.5 % smaller in half
// the time; true colour needs the adaptive filters, and level 3 keeps it within 6 %.
constexpr int kIndexedLevel = 1;
constexpr int kTrueColourLevel = 3;
// zlib spends ~17 µs building a block's code trees however small the block. A glyph-sized
// palette page gains a few dozen bytes by it beside the 800 of its palette, so such pages are
// stored: the corpus comes out 6 % larger, and each such page encodes in a quarter of the time.
constexpr uint64_t kStoredIndexedBytes = 512;

// Decoding bounds for untrusted files: no chunk the tools do not need may take more memory
// than a page could.
constexpr size_t kMaxChunkBytes = size_t(64) << 20;
constexpr size_t kMaxChunkCache = size_t(64) << 20;

struct Context {
  spng_ctx* ctx;
  explicit Context(int flags) : ctx(spng_ctx_new(flags)) {}
  ~Context() { spng_ctx_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

int filter_choice(Filters f) {
  switch (f) {
    case Filters::None: return SPNG_FILTER_CHOICE_NONE;
    case Filters::Sub: return SPNG_FILTER_CHOICE_SUB;
    case Filters::Up: return SPNG_FILTER_CHOICE_UP;
    case Filters::Adaptive: break;
  }
  return SPNG_FILTER_CHOICE_ALL;
}

spng_location location(Chunk::Place place) {
  switch (place) {
    case Chunk::Place::AfterHeader: return SPNG_AFTER_IHDR;
    case Chunk::Place::BeforeImage: return SPNG_AFTER_PLTE;
    case Chunk::Place::AfterImage: break;
  }
  return SPNG_AFTER_IDAT;
}

bool failed(int code, const char* what, std::string& error) {
  if (code == 0) return false;
  error = std::string(what) + ": " + spng_strerror(code);
  return true;
}

}  // namespace

bool encode(const Image& image, const EncodeOptions& options, Encoded& out, std::string& error) {
  out.bytes_.reset();
  out.size_ = 0;
  if (image.empty()) {
    error = "the image is empty";
    return false;
  }
  const bool indexed = image.layout == Layout::Indexed;
  if (indexed && (image.palette.empty() || image.palette.size() > 256)) {
    error = "the palette needs 1 to 256 entries";
    return false;
  }
  Context c(SPNG_CTX_ENCODER);
  if (!c.ctx) {
    error = "no memory for the encoder";
    return false;
  }
  const uint64_t filtered = uint64_t(image.stride() + 1) * uint64_t(image.height);
  const int level = options.level >= 0 ? std::min(options.level, 9)
                    : indexed          ? (filtered <= kStoredIndexedBytes ? 0 : kIndexedLevel)
                                       : kTrueColourLevel;
  const Filters filters = options.filters_set ? options.filters : indexed ? Filters::None : Filters::Adaptive;
  spng_set_option(c.ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(c.ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(c.ctx, SPNG_FILTER_CHOICE, filter_choice(filters));
  // zlib sets up (and clears) a 32 KiB window and a 64 KiB hash for every stream; most pages
  // are far smaller, and a window as large as the filtered image finds every match it could.
  int window_bits = 9;
  while (window_bits < 15 && (uint64_t(1) << window_bits) < filtered) ++window_bits;
  spng_set_option(c.ctx, SPNG_IMG_WINDOW_BITS, window_bits);
  spng_set_option(c.ctx, SPNG_IMG_MEM_LEVEL, std::max(1, window_bits - 7));

  spng_ihdr ihdr{};
  ihdr.width = uint32_t(image.width);
  ihdr.height = uint32_t(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED
                            : image.layout == Layout::Rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (failed(spng_set_ihdr(c.ctx, &ihdr), "PNG header", error)) return false;
  if (indexed) {
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = uint32_t(image.palette.size());
    for (size_t i = 0; i < image.palette.size(); ++i) {
      const Colour& p = image.palette[i];
      plte.entries[i] = {p.red, p.green, p.blue, 255};
      trns.type3_alpha[i] = p.alpha;
      // Only up to the last entry that is not opaque: the rest are opaque by default.
      if (p.alpha != 255) trns.n_type3_entries = uint32_t(i + 1);
    }
    if (failed(spng_set_plte(c.ctx, &plte), "PNG palette", error)) return false;
    if (trns.n_type3_entries && failed(spng_set_trns(c.ctx, &trns), "PNG transparency", error)) return false;
  }
  std::vector<spng_unknown_chunk> chunks;
  for (const Chunk& chunk : options.chunks) {
    spng_unknown_chunk u{};
    std::memcpy(u.type, chunk.type.data(), 4);
    u.length = chunk.data.size();
    u.data = const_cast<uint8_t*>(chunk.data.data());
    u.location = location(chunk.place);
    chunks.push_back(u);
  }
  if (!chunks.empty() &&
      failed(spng_set_unknown_chunks(c.ctx, chunks.data(), uint32_t(chunks.size())), "PNG chunk", error))
    return false;
  if (failed(spng_encode_image(c.ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
             "PNG encoding", error))
    return false;
  size_t length = 0;
  int code = 0;
  void* bytes = spng_get_png_buffer(c.ctx, &length, &code);
  if (!bytes || failed(code, "PNG encoding", error)) {
    std::free(bytes);
    if (error.empty()) error = "PNG encoding: no output";
    return false;
  }
  out.bytes_.reset(static_cast<uint8_t*>(bytes));
  out.size_ = length;
  return true;
}

bool decode(ByteView bytes, Image& out, std::string& error, DecodeTo to) {
  out = Image{};
  Context c(0);
  if (!c.ctx) {
    error = "no memory for the decoder";
    return false;
  }
  spng_set_chunk_limits(c.ctx, kMaxChunkBytes, kMaxChunkCache);
  spng_set_image_limits(c.ctx, uint32_t(INT32_MAX), uint32_t(INT32_MAX));
  if (failed(spng_set_png_buffer(c.ctx, bytes.data(), bytes.size()), "not a PNG image", error)) return false;
  spng_ihdr ihdr{};
  if (failed(spng_get_ihdr(c.ctx, &ihdr), "not a PNG image", error)) return false;
  spng_trns trns{};
  const bool has_trns = spng_get_trns(c.ctx, &trns) == 0;
  Layout layout = Layout::Rgba;
  int format = SPNG_FMT_RGBA8;
  if (to == DecodeTo::Native) {
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && ihdr.bit_depth == 8) {
      layout = Layout::Indexed;
      format = SPNG_FMT_PNG;
    } else if (!has_trns && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                             ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)) {
      layout = Layout::Rgb;
      format = SPNG_FMT_RGB8;
    }
  }
  size_t size = 0;
  if (failed(spng_decoded_image_size(c.ctx, format, &size), "PNG image", error)) return false;
  if (!out.allocate(int32_t(ihdr.width), int32_t(ihdr.height), layout) || out.pixels.size() != size) {
    out = Image{};
    error = "the PNG image is too large";
    return false;
  }
  if (layout == Layout::Indexed) {
    spng_plte plte{};
    if (failed(spng_get_plte(c.ctx, &plte), "PNG palette", error)) return false;
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      out.palette.push_back({plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue,
                             has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : uint8_t(255)});
  }
  const int flags = layout == Layout::Rgba ? SPNG_DECODE_TRNS : 0;
  if (failed(spng_decode_image(c.ctx, out.pixels.data(), out.pixels.size(), format, flags), "PNG image", error)) {
    out = Image{};
    return false;
  }
  if (layout == Layout::Indexed) {
    // An index past the palette has no colour; the file is broken.
    const size_t entries = out.palette.size();
    for (uint8_t index : out.pixels) {
      if (index >= entries) {
        out = Image{};
        error = "PNG image: a pixel names a palette entry that does not exist";
        return false;
      }
    }
  }
  return true;
}

std::vector<ChunkView> chunks_of(ByteView png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<ChunkView> out;
  if (!png.has(0, 8) || std::memcmp(png.data(), kSignature, 8) != 0) return {};
  size_t at = 8;
  while (at < png.size()) {
    uint32_t length = 0;
    if (!png.get_u32be(at, length) || !png.has(at + 8, size_t(length) + 4)) return {};
    ChunkView chunk;
    std::memcpy(chunk.type.data(), png.data() + at + 4, 4);
    chunk.data = png.sub(at + 8, length);
    out.push_back(chunk);
    at += 12 + size_t(length);
  }
  return out;
}

}  // namespace kestel::png
