#include "tools/convert/thumbnail.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <vector>

#include "host/picture/picplugins.h"
#include "host/picture/picture_session.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// Every layout as straight RGBA pixels, row after row.
std::vector<Rgba> rgba_pixels(const png::Image& image, bool& alpha) {
  std::vector<Rgba> out(size_t(image.width) * size_t(image.height));
  alpha = false;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.row(y);
    Rgba* dst = out.data() + size_t(y) * size_t(image.width);
    for (int32_t x = 0; x < image.width; ++x) {
      Rgba p{0, 0, 0, 255};
      switch (image.layout) {
        case png::Layout::Indexed: {
          const png::Colour c = src[x] < image.palette.size() ? image.palette[src[x]] : png::Colour{0, 0, 0, 255};
          p = {c.red, c.green, c.blue, c.alpha};
          break;
        }
        case png::Layout::Rgb:
          p = {src[3 * x], src[3 * x + 1], src[3 * x + 2], 255};
          break;
        case png::Layout::Rgba:
          p = {src[4 * x], src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]};
          break;
      }
      alpha = alpha || p.a != 255;
      dst[x] = p;
    }
  }
  return out;
}

}  // namespace

png::Image fit_thumbnail(const png::Image& image, int32_t size) {
  if (image.empty() || size <= 0) return {};
  const int32_t w = image.width, h = image.height;
  // The longer side becomes size; the other keeps the aspect, at least one pixel.
  const double scale = double(size) / double(std::max(w, h));
  const int32_t tw = std::clamp(int32_t(std::lround(w * scale)), 1, size);
  const int32_t th = std::clamp(int32_t(std::lround(h * scale)), 1, size);
  bool alpha = false;
  const std::vector<Rgba> src = rgba_pixels(image, alpha);
  png::Image out;
  if (!out.allocate(tw, th, alpha ? png::Layout::Rgba : png::Layout::Rgb)) return {};
  const size_t channels = alpha ? 4 : 3;
  for (int32_t y = 0; y < th; ++y) {
    uint8_t* dst = out.row(y);
    // The source rows this output row covers; enlarged, the one row it falls in.
    const int32_t y0 = int32_t(int64_t(y) * h / th);
    const int32_t y1 = th >= h ? y0 + 1 : std::max(y0 + 1, int32_t((int64_t(y + 1) * h + th - 1) / th));
    for (int32_t x = 0; x < tw; ++x, dst += channels) {
      const int32_t x0 = int32_t(int64_t(x) * w / tw);
      const int32_t x1 = tw >= w ? x0 + 1 : std::max(x0 + 1, int32_t((int64_t(x + 1) * w + tw - 1) / tw));
      uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int32_t sy = y0; sy < y1; ++sy)
        for (int32_t sx = x0; sx < x1; ++sx) {
          const Rgba& p = src[size_t(sy) * size_t(w) + size_t(sx)];
          r += uint64_t(p.r) * p.a;
          g += uint64_t(p.g) * p.a;
          b += uint64_t(p.b) * p.a;
          a += p.a;
          ++n;
        }
      dst[0] = uint8_t(a ? (r + a / 2) / a : 0);
      dst[1] = uint8_t(a ? (g + a / 2) / a : 0);
      dst[2] = uint8_t(a ? (b + a / 2) / a : 0);
      if (alpha) dst[3] = uint8_t((a + n / 2) / n);
    }
  }
  return out;
}

std::optional<Failure> make_thumbnail(const std::string& formats, const std::string& input, const std::string& output,
                                      int32_t size) {
  PicPlugins plugins(formats);
  PictureSession doc(&plugins);
  const PictureOutcome opened = doc.open(input);
  if (!opened.ok()) {
    return Failure{input, opened.code == kPicCannotOpen ? "cannot be read"
                          : opened.taken                ? "its plug-in cannot open it"
                                                        : "no plug-in takes this file"};
  }
  if (doc.pageCount() <= 0) {
    return Failure{input, "the picture has no pages"};
  }
  png::Image page;
  std::string error;
  if (doc.renderImage(0, false, page, error) != PageResult::Ok) {
    return Failure{input, error};
  }
  const png::Image thumb = fit_thumbnail(page, size);
  png::Encoded encoded;
  if (thumb.empty() || !png::encode(thumb, {}, encoded, error)) {
    return Failure{input, "the thumbnail cannot be encoded as PNG" + (error.empty() ? "" : ": " + error)};
  }
  // The file manager names a fresh file; a link there is not written through.
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Failure{output, "is a symbolic link; not written through"};
  }
  if (const ReplaceError e = replace_file(output, encoded.data(), encoded.size(), Durability::Unsynced);
      e != ReplaceError::None) {
    return Failure{output, std::string("cannot be written: ") + replace_error_text(e)};
  }
  return std::nullopt;
}

}  // namespace kestel::convert
