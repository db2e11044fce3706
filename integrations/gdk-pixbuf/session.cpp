// The loader's side of the picture host: one session for the process, under a lock, over the
// plug-ins of the Formats folder that lies beside the installed tree (or this build's).
#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "formats/table.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_session.h"

namespace {

using namespace kestel;

// The session holds a bare pointer to the plug-ins, so it is declared after them and thus
// destroyed before them. Both stay null when no folder is found, and callers test session for
// that.
struct Host {
  std::mutex mutex;
  std::unique_ptr<PicPlugins> plugins;  // null when no Formats folder was found
  std::unique_ptr<PictureSession> session;
};

Host& host() {
  static Host h;
  static std::once_flag loaded;
  // Runs once per process, even with several threads arriving together; a folder not found the
  // first time is not looked for again.
  std::call_once(loaded, [] {
    // An empty folder name would load whatever lies in the current directory.
    const std::string dir = formats_directory_beside_module({KESTEL_PIXBUF_FORMATS_INSTALLED, KESTEL_PIXBUF_FORMATS_BUILD});
    if (dir.empty()) return;
    h.plugins = std::make_unique<PicPlugins>(dir);
    h.session = std::make_unique<PictureSession>(h.plugins.get());
  });
  return h;
}

void say(char* error, size_t size, const std::string& text) {
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

template <bool mimes>
const char* const* table_list() {
  // Each value of mimes has its own static list, built on first use, so the returned pointer stays
  // valid while the process runs. Rows may share a type or extension, and only the first of equal
  // values is kept.
  static const std::vector<const char*> list = [] {
    std::vector<const char*> out;
    for (const formats::PictureEntry& row : formats::kPictureEntries) {
      const char* value = mimes ? row.mime : row.mask + 2;  // "*.sti" -> "sti"
      bool seen = false;
      for (const char* v : out) seen = seen || std::strcmp(v, value) == 0;
      if (!seen) out.push_back(value);
    }
    out.push_back(nullptr);
    return out;
  }();
  return list.data();
}

}  // namespace

extern "C" uint8_t* kestel_pixbuf_first_page(const uint8_t* data, size_t size, const char* name, int* width,
                                             int* height, int* pages, char* error, size_t error_size) {
  Host& h = host();
  if (!h.session) {
    say(error, error_size, "the Kestel picture plug-ins (Formats/) were not found beside the loader");
    return nullptr;
  }
  if (!data || size == 0 || size > size_t(INT32_MAX)) {
    say(error, error_size, size ? "too large for the picture plug-ins" : "no bytes");
    return nullptr;
  }
  // Held until return, because the session and the plug-ins' open picture are shared by all
  // threads. The caller gets a separate copy of the pixels and needs no lock to use them.
  std::lock_guard lock(h.mutex);
  PictureSession& s = *h.session;
  const PictureOutcome opened = s.openBytes(name ? name : "", data, int32_t(size));
  if (!opened.ok()) {
    say(error, error_size, opened.taken ? "the plug-in cannot open this picture" : "no plug-in takes this file");
    return nullptr;
  }
  Image page;
  std::string why;
  // The tests run left to right, so why stays empty when there are no pages or when the image came
  // back empty; the message below covers both cases.
  if (s.pageCount() <= 0 || s.renderImage(0, false, page, why) != PageResult::Ok || page.empty()) {
    say(error, error_size, s.pageCount() <= 0 ? "the picture has no pages" : why.empty() ? "page 0 cannot be read" : why);
    s.close();
    return nullptr;
  }
  const size_t w = size_t(page.width), hgt = size_t(page.height);
  // From malloc, to match the free in kestel_pixbuf_free. Rows are packed without padding, 4 bytes
  // a pixel: at width 10, pixel x 3 of row 2 starts at byte 2 * 40 + 12 = 92.
  auto* out = static_cast<uint8_t*>(std::malloc(w * hgt * 4));
  if (!out) {
    say(error, error_size, "no memory for the page");
    s.close();
    return nullptr;
  }
  for (size_t y = 0; y < hgt; ++y) {
    const uint8_t* src = page.row(int32_t(y));
    uint8_t* dst = out + y * w * 4;
    for (size_t x = 0; x < w; ++x, dst += 4) {
      switch (page.layout) {
        case ImageLayout::Indexed: {
          // An index past the palette becomes opaque black: with 16 entries, index 20 gives 0, 0,
          // 0, 255.
          const Colour c = src[x] < page.palette.size() ? page.palette[src[x]] : Colour{0, 0, 0, 255};
          dst[0] = c.red, dst[1] = c.green, dst[2] = c.blue, dst[3] = c.alpha;
          break;
        }
        case ImageLayout::Rgb:
          dst[0] = src[3 * x], dst[1] = src[3 * x + 1], dst[2] = src[3 * x + 2], dst[3] = 255;
          break;
        case ImageLayout::Rgba:
          std::memcpy(dst, src + 4 * x, 4);
          break;
      }
    }
  }
  *width = page.width;
  *height = page.height;
  *pages = s.pageCount();
  // Closed only after the page count was read, since pageCount() answers 0 for a closed picture.
  s.close();
  return out;
}

extern "C" void kestel_pixbuf_free(uint8_t* pixels) { std::free(pixels); }

extern "C" const char* const* kestel_pixbuf_mime_types(void) { return table_list<true>(); }
extern "C" const char* const* kestel_pixbuf_extensions(void) { return table_list<false>(); }

extern "C" const char* const* kestel_pixbuf_magic(void) {
  static const std::vector<const char*> list = [] {
    std::vector<const char*> out(std::begin(formats::kPictureMagic), std::end(formats::kPictureMagic));
    // Callers walk the list up to this null, as no length is passed along.
    out.push_back(nullptr);
    return out;
  }();
  return list.data();
}
