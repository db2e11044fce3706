// Shared by the plug-in's tests: the built jagimg.so bound to the host's services and file image.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "testing/picture_plugin.h"
#include "testing/fixtures/sti.h"
#include "host/picture/kestelapi.h"

namespace jagtest {

using kestel::test::PicturePlugin;

// The plug-in, loaded once for the whole run (its module state is one picture at a time anyway).
inline PicturePlugin& plugin() {
  static PicturePlugin* e = [] {
    auto* x = new PicturePlugin("jagimg");
    if (!x->is_loaded() || !x->GetPluginInfo)
      ADD_FAILURE() << "cannot load jagimg: " << x->error;
    else
      x->GetPluginInfo(0, kestel::host_services());
    return x;
  }();
  return *e;
}

// Makes the file image hold these bytes.
inline void load(const Bytes& bytes) {
  ASSERT_TRUE(kestel::AllocateFileImage(int32_t(bytes.size())));
  if (!bytes.empty()) memcpy(kestel::file_image().address, bytes.data(), bytes.size());
}

inline Bytes image() {
  const kestel::FileImage& f = kestel::file_image();
  return Bytes(f.address, f.address + f.length);
}

// Loads the bytes into the file image and opens them as the viewer does.
inline bool open(const Bytes& bytes, PictureInfo* info = nullptr) {
  load(bytes);
  PictureInfo local{};
  kestel::FileImage& f = kestel::file_image();
  return plugin().IsPicture("", f.address, f.length) &&
         plugin().OpenPicture(f.address, f.length, info ? info : &local);
}

// Re-opens the file image after an edit.
inline bool reopen(PictureInfo* info = nullptr) {
  PictureInfo local{};
  kestel::FileImage& f = kestel::file_image();
  return plugin().OpenPicture(f.address, f.length, info ? info : &local) != 0;
}

// A decoded page: each row as the line buffer ended up, starting from `fill` bytes, with the
// guard bytes around the buffer checked after every GetLine.
struct Decoded {
  int32_t open = -1;
  PageInfo info{};
  std::vector<Bytes> rows;
  std::vector<int32_t> results;
};

inline constexpr size_t kGuard = 32;
inline constexpr uint8_t kGuardByte = 0xA5;

inline Decoded decode(int32_t page, int32_t bytes_per_pixel, uint8_t fill = 0xEE) {
  Decoded d;
  d.open = plugin().OpenPage(page, &d.info);
  if (d.open != 0) return d;
  const size_t width = d.info.Width > 0 ? size_t(d.info.Width) : 0;
  for (int32_t y = 0; y < d.info.Height; ++y) {
    Bytes buffer(kGuard + width * bytes_per_pixel + kGuard, kGuardByte);
    std::fill(buffer.begin() + kGuard, buffer.end() - kGuard, fill);
    d.results.push_back(plugin().GetLine(buffer.data() + kGuard, d.info.Width));
    for (size_t i = 0; i < kGuard; ++i) {
      EXPECT_EQ(buffer[i], kGuardByte) << "write before the line, row " << y;
      EXPECT_EQ(buffer[buffer.size() - 1 - i], kGuardByte) << "write after the line, row " << y;
    }
    d.rows.emplace_back(buffer.begin() + kGuard, buffer.end() - kGuard);
  }
  return d;
}

// 24-bit source rows (blue, green, red) for CreatePage.
struct Rows {
  std::vector<Bytes> rows;
  std::vector<const uint8_t*> pointers;
  Rows(int32_t width, int32_t height) : rows(size_t(height), Bytes(size_t(width) * 3)) {}
  void set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &rows[y][size_t(x) * 3];
    p[0] = b, p[1] = g, p[2] = r;
  }
  const uint8_t* const* get() {
    pointers.clear();
    for (auto& r : rows) pointers.push_back(r.data());
    return pointers.data();
  }
};

inline PageInfo page_info(int32_t w, int32_t h, int32_t dx = 0, int32_t dy = 0, int32_t kr = -1,
                          int32_t kg = -1, int32_t kb = -1) {
  return PageInfo{w, h, dx, dy, kr, kg, kb};
}

// An allocator for the file image that refuses after a number of successful calls.
inline int g_allocations_left = -1;
inline void* failing_realloc(void* block, size_t size) {
  if (g_allocations_left == 0) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return std::realloc(block, size);
}
struct FailGrowthAfter {
  explicit FailGrowthAfter(int n) {
    g_allocations_left = n;
    previous = kestel::SetImageReallocator(failing_realloc);
  }
  ~FailGrowthAfter() {
    kestel::SetImageReallocator(previous);
    g_allocations_left = -1;
  }
  kestel::ImageReallocator previous;
};

}  // namespace jagtest
