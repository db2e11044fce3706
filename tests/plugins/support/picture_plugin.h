// A picture plug-in loaded from the build's Formats folder, driven the way the viewer drives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/library.h"
#include "plugin_api/kestel_plugin.h"

namespace kestel::test {

inline const std::vector<std::string>& all_export_names() {
  static const std::vector<std::string> names = {
      KESTEL_EXPORT_IS_PICTURE,    KESTEL_EXPORT_OPEN_PICTURE,   KESTEL_EXPORT_CLOSE_PICTURE,
      KESTEL_EXPORT_OPEN_PAGE,     KESTEL_EXPORT_GET_LINE,       KESTEL_EXPORT_GET_PALETTE,
      KESTEL_EXPORT_GET_FORMAT_INFO, KESTEL_EXPORT_CREATE_PICTURE, KESTEL_EXPORT_CREATE_PAGE,
      KESTEL_EXPORT_DELETE_PAGE,   KESTEL_EXPORT_GET_PLUGIN_INFO};
  return names;
}

struct PicturePlugin {
  Library library;
  IsPictureProc IsPicture = nullptr;
  OpenPictureProc OpenPicture = nullptr;
  OpenPageProc OpenPage = nullptr;
  GetLineProc GetLine = nullptr;
  GetPaletteProc GetPalette = nullptr;
  GetFormatInfoProc GetFormatInfo = nullptr;

  // Loads <KESTEL_BIN>/Formats/<name>.so; check is_loaded() (the error names the reason).
  explicit PicturePlugin(const std::string& name) {
    const char* bin = std::getenv("KESTEL_BIN");
    std::string path = std::string(bin ? bin : ".") + "/Formats/" + name + library_suffix();
    library = Library::load(path, &error);
    IsPicture = library.function<IsPictureProc>(KESTEL_EXPORT_IS_PICTURE);
    OpenPicture = library.function<OpenPictureProc>(KESTEL_EXPORT_OPEN_PICTURE);
    OpenPage = library.function<OpenPageProc>(KESTEL_EXPORT_OPEN_PAGE);
    GetLine = library.function<GetLineProc>(KESTEL_EXPORT_GET_LINE);
    GetPalette = library.function<GetPaletteProc>(KESTEL_EXPORT_GET_PALETTE);
    GetFormatInfo = library.function<GetFormatInfoProc>(KESTEL_EXPORT_GET_FORMAT_INFO);
  }

  // Which of the eleven interface names the library exports, in interface order.
  std::vector<std::string> exports() const {
    std::vector<std::string> found;
    for (const std::string& n : all_export_names()) {
      if (library.symbol(n.c_str())) found.push_back(n);
    }
    return found;
  }

  std::string error;
};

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
