#include "tools/convert/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <climits>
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

// One row of any layout as straight RGBA pixels.
void rgba_row(const png::Image& image, int32_t y, std::vector<Rgba>& out, bool& alpha) {
  out.resize(size_t(image.width));
  const uint8_t* src = image.row(y);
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
    out[size_t(x)] = p;
  }
}

// Fits a w x h image into size x size as its rows arrive, keeping only the output's sums, so
// that a page of any size is reduced in the memory of its thumbnail. Each output pixel covers
// the source pixels its area takes in (enlarged: the one it falls in), weighted by alpha.
class Fitter {
 public:
  Fitter(int32_t w, int32_t h, int32_t size) : w_(w), h_(h) {
    // The longer side becomes size; the other keeps the aspect, at least one pixel.
    const double scale = double(size) / double(std::max(w, h));
    tw_ = std::clamp(int32_t(std::lround(w * scale)), 1, size);
    th_ = std::clamp(int32_t(std::lround(h * scale)), 1, size);
    sums_.resize(size_t(tw_) * size_t(th_));
  }
  int32_t width() const { return tw_; }
  int32_t height() const { return th_; }

  // The source rows an output row covers.
  int32_t first_row(int32_t y) const { return int32_t(int64_t(y) * h_ / th_); }
  int32_t end_row(int32_t y) const {
    const int32_t y0 = first_row(y);
    return th_ >= h_ ? y0 + 1 : std::max(y0 + 1, int32_t((int64_t(y + 1) * h_ + th_ - 1) / th_));
  }
  int32_t first_column(int32_t x) const { return int32_t(int64_t(x) * w_ / tw_); }
  int32_t end_column(int32_t x) const {
    const int32_t x0 = first_column(x);
    return tw_ >= w_ ? x0 + 1 : std::max(x0 + 1, int32_t((int64_t(x + 1) * w_ + tw_ - 1) / tw_));
  }

  void add_row(int32_t sy, const std::vector<Rgba>& row) {
    // The output rows whose span holds sy lie about sy * th / h.
    const int32_t lo = std::max<int32_t>(0, int32_t(int64_t(sy) * th_ / h_) - 1);
    const int32_t hi = std::min<int32_t>(th_ - 1, int32_t((int64_t(sy + 1) * th_ + h_ - 1) / h_) + 1);
    for (int32_t y = lo; y <= hi; ++y) {
      if (sy < first_row(y) || sy >= end_row(y)) continue;
      Sum* sum = sums_.data() + size_t(y) * size_t(tw_);
      for (int32_t x = 0; x < tw_; ++x, ++sum)
        for (int32_t sx = first_column(x), end = end_column(x); sx < end; ++sx) {
          const Rgba& p = row[size_t(sx)];
          sum->r += uint64_t(p.r) * p.a;
          sum->g += uint64_t(p.g) * p.a;
          sum->b += uint64_t(p.b) * p.a;
          sum->a += p.a;
          ++sum->n;
        }
    }
  }

  png::Image result(bool alpha) const {
    png::Image out;
    if (!out.allocate(tw_, th_, alpha ? png::Layout::Rgba : png::Layout::Rgb)) return {};
    const size_t channels = alpha ? 4 : 3;
    const Sum* sum = sums_.data();
    for (int32_t y = 0; y < th_; ++y) {
      uint8_t* dst = out.row(y);
      for (int32_t x = 0; x < tw_; ++x, dst += channels, ++sum) {
        const uint64_t a = sum->a, n = std::max<uint64_t>(sum->n, 1);
        dst[0] = uint8_t(a ? (sum->r + a / 2) / a : 0);
        dst[1] = uint8_t(a ? (sum->g + a / 2) / a : 0);
        dst[2] = uint8_t(a ? (sum->b + a / 2) / a : 0);
        if (alpha) dst[3] = uint8_t((a + n / 2) / n);
      }
    }
    return out;
  }

 private:
  struct Sum {
    uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
  };
  int32_t w_, h_, tw_ = 0, th_ = 0;
  std::vector<Sum> sums_;
};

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
  Fitter fitter(image.width, image.height, size);
  std::vector<Rgba> row;
  bool alpha = false;
  for (int32_t y = 0; y < image.height; ++y) {
    rgba_row(image, y, row, alpha);
    fitter.add_row(y, row);
  }
  return fitter.result(alpha);
}

std::optional<Failure> make_thumbnail(const std::string& formats, const std::string& input, const std::string& output,
                                      int32_t size) {
  PicPlugins plugins(formats);
  PictureSession doc(&plugins);
  PictureOutcome opened;
  if (input == kStandardStream) {
    // Standard input is read only up to the same bound as a file.
    std::vector<uint8_t> bytes;
    if (const auto failure = read_standard_input(bytes, size_t(kMaxThumbnailInputBytes)))
      return Failure{input, *failure};
    opened = doc.openBytes(input, bytes.data(), int32_t(bytes.size()));
  } else {
    // File managers run thumbnailers on whatever a user has: the file is recognised through a
    // mapping (the plug-ins touch only the bytes they look at), so a large file that is no
    // picture is never read, and only a picture within the bound is read at all.
    MapError map_error = MapError::None;
    const MappedFile mapping = MappedFile::map(input, &map_error);
    if (!mapping && map_error != MapError::Empty) return Failure{input, "cannot be read"};
    static const uint8_t none = 0;  // an empty file cannot be mapped: its bytes are none
    if (mapping.size() > size_t(INT32_MAX) ||
        plugins.Find(input.c_str(), mapping ? mapping.data() : &none, int32_t(mapping.size())) < 0)
      return Failure{input, "no plug-in takes this file"};
    if (mapping.size() > size_t(kMaxThumbnailInputBytes))
      return Failure{input, "the file is too large for a thumbnail (" + std::to_string(mapping.size() >> 20) +
                                " MB, at most " + std::to_string(kMaxThumbnailInputBytes >> 20) + ")"};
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
  PageInfo first{};
  if (!doc.page(0, first) || first.Width <= 0 || first.Height <= 0) return Failure{input, "page 0 cannot be opened"};
  // The work is bounded: every row is read and reduced as it comes, none kept.
  if (int64_t(first.Width) * first.Height > kMaxThumbnailPixels)
    return Failure{input, "page 0 is too large for a thumbnail (" + std::to_string(first.Width) + "x" +
                              std::to_string(first.Height) + ", at most " + std::to_string(kMaxThumbnailPixels >> 20) +
                              " Mpixels)"};
  Fitter fitter(first.Width, first.Height, size);
  std::vector<Rgba> rgba;
  png::Image image;
  bool alpha = false;
  int32_t rows = 0;
  std::string error;
  const PageResult rendered = doc.renderRows(0, error, [&](int32_t y, const PageBitmap& row, const std::vector<uint8_t>* marks) {
    page_image(row, false, marks, image);
    if (image.empty() || image.width != first.Width) return false;
    rgba_row(image, 0, rgba, alpha);
    fitter.add_row(y, rgba);
    ++rows;
    return true;
  });
  if (rendered != PageResult::Ok) return Failure{input, error};
  if (rows != first.Height) return Failure{input, "page 0 cannot be rendered"};
  const png::Image thumb = fitter.result(alpha);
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
