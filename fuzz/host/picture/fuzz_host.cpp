// Opens one input as the viewer opens a file, through the host's picture object and the four
// plug-ins loaded from the build's Formats folder, and renders every page (up to a cap) into
// the host's page bitmap. Run under a memory cap well below what a page bitmap may take, so a
// picture that claims more pixels than its bytes can back shows up as an out-of-memory input.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/picture/picture_session.h"

namespace {

constexpr int32_t kMaxPages = 32;
constexpr long kRssLimitMb = 512;

const kestel::PicPlugins& plugins() {
  static const kestel::PicPlugins loaded(KESTEL_FUZZ_FORMATS "/");
  return loaded;
}

}  // namespace

// libFuzzer reads its flags after this, so the cap holds whatever the command line says.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::string rss = "-rss_limit_mb=" + std::to_string(kRssLimitMb);
  static std::string malloc_cap = "-malloc_limit_mb=" + std::to_string(kRssLimitMb);
  static char** args = new char*[size_t(*argc) + 3];
  for (int i = 0; i < *argc; ++i) args[i] = (*argv)[i];
  args[*argc] = rss.data();
  args[*argc + 1] = malloc_cap.data();
  args[*argc + 2] = nullptr;
  *argc += 2;
  *argv = args;
  if (plugins().count() < 4) {
    std::fprintf(stderr, "fuzz_host: the four plug-ins are not in %s\n", KESTEL_FUZZ_FORMATS);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const kestel::PicPlugins& registry = plugins();
  kestel::PictureSession picture(&registry);
  // The FRM reader takes only names ending in .frm; the others look at the bytes alone.
  if (!picture.openBytes("fuzz.frm", data, int32_t(size)).ok()) return 0;
  kestel::PageBitmap bitmap;
  std::vector<uint8_t> skipped;
  std::string error;
  const int32_t pages = picture.pageCount() < kMaxPages ? picture.pageCount() : kMaxPages;
  for (int32_t page = 0; page < pages; ++page) {
    picture.render(page, bitmap, error, &skipped);
    if (!bitmap.empty() && bitmap.pixels.size() < size_t(bitmap.stride) * size_t(bitmap.height)) std::abort();
    if (!skipped.empty() && skipped.size() != size_t(bitmap.width) * size_t(bitmap.height)) std::abort();
    // The image as the tools take it on.
    const kestel::Image image = kestel::page_image(bitmap, false, &skipped);
    if (!image.empty() && (image.width != bitmap.width || image.height != bitmap.height)) std::abort();
  }
  return 0;
}
