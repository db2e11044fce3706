#include "tools/convert/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/save.h"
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

// The file manager may make the output itself and read the thumbnail back through the
// descriptor it holds (tumbler does), so an existing file is written in place, as other
// thumbnailers do; a missing one is created exclusively. Neither opens through a link at the
// name, so one planted there at any moment is refused, never written through; nor is a file
// with other hard links written into.
std::optional<Failure> write_thumbnail(const std::string& output, const png::Encoded& encoded) {
  auto failed = [&](const std::string& why) { return Failure{output, why + ": " + std::strerror(errno)}; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st{};
    // Not opened at all when it is something else (a device, a FIFO): opening may act on it.
    if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Failure{output, replace_error_text(ReplaceError::NotRegular)};
    bool created = false;
    int fd = ::open(output.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: looked at again
    }
    if (fd < 0 && errno == ELOOP) return Failure{output, "is a symbolic link; not written through"};
    if (fd < 0) return failed("cannot be created");
    File file = File::adopt(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Failure{output, replace_error_text(ReplaceError::NotRegular)};
    if (st.st_nlink > 1) return Failure{output, "has other hard links; not written through"};
    if ((created || ::ftruncate(fd, 0) == 0) && file.write_all(encoded.data(), encoded.size()) && file.close())
      return std::nullopt;
    const Failure failure = failed("cannot be written");
    if (created) ::unlink(output.c_str());
    else ::ftruncate(fd, 0);
    return failure;
  }
  return Failure{output, "cannot be created: the name keeps being taken"};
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
  PictureOutcome opened;
  if (input == kStandardStream) {
    std::vector<uint8_t> bytes;
    if (const auto failure = read_standard_input(bytes)) return Failure{input, *failure};
    opened = doc.openBytes(input, bytes.data(), int32_t(bytes.size()));
  } else {
    opened = doc.open(input);
  }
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
  if (output == kStandardStream) {
    if (const auto failure = write_standard_output(ByteView(encoded.data(), encoded.size()))) return Failure{output, *failure};
    return std::nullopt;
  }
  return write_thumbnail(output, encoded);
}

}  // namespace kestel::convert
