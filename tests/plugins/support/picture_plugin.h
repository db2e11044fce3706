// Driving a loaded picture plug-in the way the viewer does, for the readers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/picture_plugin.h"

namespace kestel::test {

// IsPicture, then OpenPicture, as the viewer opens a file; false when either refuses.
inline bool open(const PicturePlugin& p, const char* name, std::vector<uint8_t>& image,
                 PictureInfo& info) {
  info = {};
  int32_t size = int32_t(image.size());
  return p.IsPicture(name, image.data(), size) && p.OpenPicture(image.data(), size, &info);
}

// OpenPage, then GetLine per row into rows of bytes_per_pixel * Width bytes, each first filled
// with `fill` so that untouched bytes show. Rows are separate allocations of exactly the row's
// size, so the sanitizers catch a write past a line.
struct Page {
  int32_t result = -1;
  PageInfo info{};
  std::vector<std::vector<uint8_t>> rows;
};

inline Page read_page(const PicturePlugin& p, int32_t page, int bytes_per_pixel,
                      uint8_t fill = 0xAA) {
  Page out;
  out.result = p.OpenPage(page, &out.info);
  if (out.result != 0) return out;
  for (int32_t y = 0; y < out.info.Height; ++y) {
    std::vector<uint8_t> row(size_t(out.info.Width) * bytes_per_pixel, fill);
    EXPECT_EQ(p.GetLine(row.data(), out.info.Width), 1) << "row " << y;
    out.rows.push_back(std::move(row));
  }
  return out;
}

inline std::string text(const char* field) { return std::string(field); }

}  // namespace kestel::test
