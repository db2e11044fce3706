// The viewer's way through a picture, for the harnesses of the picture plug-ins: IsPicture,
// OpenPicture, GetFormatInfo, then for every page OpenPage, GetPalette (8-bit pictures) and
// GetLine per row into a guarded line. A write outside a buffer aborts, and so does a broken
// promise among those the harness names for its plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "guarded.h"
#include "plugin_api/kestel_plugin.h"

// The reading exports of the plug-in whose export source the harness links.
extern "C" {
int32_t KESTEL_API IsPicture(const char* fileName, const uint8_t* data, int32_t size);
int32_t KESTEL_API OpenPicture(uint8_t* data, int32_t size, PictureInfo* info);
int32_t KESTEL_API OpenPage(int32_t page, PageInfo* info);
int32_t KESTEL_API GetLine(void* line, int32_t width);
int32_t KESTEL_API GetPalette(PaletteEntry* palette);
int32_t KESTEL_API GetFormatInfo(int32_t entry, FormatInfo* info);
}

namespace kestel::fuzz {

// A plug-in's reading exports; GetPalette may be null for a plug-in without 8-bit pictures.
struct PictureExports {
  IsPictureProc IsPicture = nullptr;
  OpenPictureProc OpenPicture = nullptr;
  GetFormatInfoProc GetFormatInfo = nullptr;
  OpenPageProc OpenPage = nullptr;
  GetPaletteProc GetPalette = nullptr;
  GetLineProc GetLine = nullptr;
};

// The exports linked into this harness. A plug-in without GetPalette passes false, so that
// the missing symbol is never referred to.
template <bool kHasPalette = true>
PictureExports linked_exports() {
  PictureExports e{IsPicture, OpenPicture, GetFormatInfo, OpenPage, nullptr, GetLine};
  if constexpr (kHasPalette) e.GetPalette = GetPalette;
  return e;
}

// What a plug-in promises beyond what every plug-in must do. Every plug-in must report a depth
// of 8, 16 or 24 bits, no negative page count, key components within 0..255 when it has a key,
// and a format entry that GetFormatInfo describes.
struct Promises {
  int32_t bits = 0;                // the one depth it reports (0: any of the three)
  bool pages_open = false;         // every page below PageCount opens
  bool past_last_refused = false;  // OpenPage(PageCount) returns -1
  bool sizes_not_negative = true;  // an open page's Width and Height are not negative
  bool palette_given = false;      // GetPalette succeeds on an open 8-bit page
  bool lines_given = false;        // GetLine returns 1 for every row of an open page
  int32_t max_pages = INT32_MAX;   // visit no pages past this one (time only)
};

// A copy of the input in an allocation of exactly its size, so that a read past the image is
// caught.
inline std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  return image;
}

inline void require(bool kept) {
  if (!kept) std::abort();
}

struct PictureDriver {
  PictureExports exports;
  Promises promises;

  // IsPicture, OpenPicture and GetFormatInfo on the image; false when the picture is refused.
  bool open(const char* name, uint8_t* image, int32_t size, PictureInfo& info) const {
    if (!exports.IsPicture(name, image, size)) return false;
    info = PictureInfo{};
    if (!exports.OpenPicture(image, size, &info)) return false;
    require(promises.bits ? info.Bits == promises.bits
                          : info.Bits == 8 || info.Bits == 16 || info.Bits == 24);
    require(info.PageCount >= 0);
    if (info.HasKey) {
      for (int32_t key : {info.KeyRed, info.KeyGreen, info.KeyBlue}) require(key >= 0 && key <= 255);
    }
    FormatInfo format{};
    require(exports.GetFormatInfo(info.FormatEntry, &format) == 1);
    return true;
  }

  // Every page of the open picture and the one past the last, as a viewer may ask for it, each
  // row charged to `budget` (see line_budget); stops when the budget is spent.
  void show_pages(const PictureInfo& info, size_t& budget) const {
    const int32_t last = info.PageCount < promises.max_pages ? info.PageCount : promises.max_pages;
    const size_t bytes_per_pixel = size_t(info.Bits / 8);
    for (int32_t page = 0; page <= last; ++page) {
      PageInfo pi{};
      const int32_t opened = exports.OpenPage(page, &pi);
      if (page == info.PageCount && promises.past_last_refused) {
        require(opened == -1);
        break;
      }
      if (opened != 0) {
        require(!promises.pages_open || page == info.PageCount);
        continue;
      }
      if (pi.Width < 0 || pi.Height < 0) {
        require(!promises.sizes_not_negative);
        continue;
      }
      if (info.Bits == 8 && exports.GetPalette) {
        Guarded palette(sizeof(PaletteEntry) * KESTEL_PALETTE_ENTRIES);
        const int32_t given = exports.GetPalette(reinterpret_cast<PaletteEntry*>(palette.data()));
        require(given == 1 || !promises.palette_given);
        palette.check();
      }
      Guarded line(size_t(pi.Width) * bytes_per_pixel);
      for (int32_t y = 0; y < pi.Height && budget >= line.cost(); ++y, budget -= line.cost()) {
        const int32_t given = exports.GetLine(line.data(), pi.Width);
        require(given == 1 || !promises.lines_given);
        line.check();
      }
      if (budget < line.cost()) break;
    }
  }

  // Opens the image and shows all its pages within the line budget of an input of that size.
  void show(const char* name, uint8_t* image, int32_t size) const {
    PictureInfo info;
    if (!open(name, image, size, info)) return;
    size_t budget = line_budget(size_t(size));
    show_pages(info, budget);
  }
};

}  // namespace kestel::fuzz
