// Turning the document's current page into a bitmap, and the texts that describe what is shown.
//
// The bitmap is laid out as a device-independent bitmap: rows top first, each padded to a
// multiple of four bytes, 8 bits per pixel with a 256-colour table or 24 bits per pixel as
// blue, green, red. A window can wrap pixels() as it is (no copy) for as long as the bitmap lives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin_api/kestel_plugin.h"
#include "host/picture/kestelpic.h"
#include "host/picture/picplugins.h"

namespace kestel {

struct PageBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;             // 8 or 24 (16-bit pages come out as 24); 0 for an unknown layout
  int32_t stride = 0;           // bytes per row, a multiple of 4
  std::vector<uint8_t> pixels;  // stride * height bytes
  std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES> palette{};  // colour table when bits is 8

  // Set when the picture has a key colour: the page was filled with a background colour first,
  // so the pixels the plug-in skipped hold it. background is that colour as the pixels hold it
  // (0x00BBGGRR); backgroundIndex is its palette index in an 8-bit bitmap, else -1.
  bool hasKey = false;
  uint32_t background = 0;
  int32_t backgroundIndex = -1;

  // The first row whose GetLine failed (-1 when every row came): it shows whatever the fill
  // left there, and a caller that must not pass such a page on learns it without reading twice.
  int32_t refusedRow = -1;

  bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * size_t(stride); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * size_t(stride); }
};

struct RenderOptions {
  // Fill 16- and 24-bit pages of pictures with a key colour with replacementColor instead;
  // 8-bit pages always keep the picture's own key colour.
  bool replaceTranspColor = false;
  uint32_t replacementColor = 0;  // 0x00BBGGRR, already resolved from any system colour
  // The caller will hold a 32-bit copy of a keyed page beside the bitmap to show it
  // transparent: the copy counts against the page's budget.
  bool transparencyCopy = false;
};

// Bytes a page bitmap may take; larger pages are refused (rendered 0x0) instead of allocated.
inline constexpr int64_t kMaxBitmapBytes = int64_t(1) << 30;
// Bytes a rendered page may take in all: bitmap, conversion row and transparency copy.
inline constexpr int64_t kMaxPageBytes = kMaxBitmapBytes;

// Rows padded to four bytes: the stride of a row of width pixels at bits per pixel.
int64_t BitmapStride(int32_t width, int32_t bits);

// The picture's key colour as 0x00BBGGRR, each component taken as its low byte.
uint32_t KeyColour(const PictureInfo& info);

class PageRenderer {
 public:
  // Renders doc.CurrentPage through its plug-in: zeroes doc.pageInfo, OpenPage (its result is
  // not examined: a refused page renders 0x0), GetPalette for 8-bit pictures, the key fill,
  // one GetLine per row straight into the bitmap's rows (16-bit rows widened to 24-bit one at a
  // time), then
  // ClosePicture. A document that is not open gives an empty bitmap and calls nothing.
  PageBitmap Render(TKestelPic& doc, const PicPlugins& plugins, const RenderOptions& options);
  // The same into bitmap, whose pixel block is reused when it is large enough, so that paging
  // through pictures of one size allocates nothing. Nothing may still show the old pixels.
  // skipped, when given, receives for a 16- or 24-bit page with a key colour one byte per
  // pixel, 1 where the plug-in wrote nothing (else it is emptied): such rows are handed over
  // filled with a probe that differs from the fill in every byte, and a pixel still holding it
  // takes the fill and is marked. So a visible pixel that holds the fill's colour is told from
  // a skipped one in the one read (an R16 key decodes to another colour than the one reported).
  void Render(TKestelPic& doc, const PicPlugins& plugins, const RenderOptions& options,
              PageBitmap& bitmap, std::vector<uint8_t>* skipped = nullptr);

  // The same page read one row at a time for a caller that keeps none of them (a thumbnail):
  // sink gets each row as a one-row bitmap of the page's layout (height 1; width, bits,
  // palette and key as Render sets them) with its skipped marks for a keyed 16- or 24-bit
  // page (else null); false from sink stops the reading. Memory is that of one row, whatever
  // the page's size. Returns the first row GetLine refused, -1 when every row came; doc.pageInfo
  // holds the page's record.
  using RowSink = std::function<bool(int32_t y, const PageBitmap& row, const std::vector<uint8_t>* marks)>;
  int32_t RenderRows(TKestelPic& doc, const PicPlugins& plugins, const RowSink& sink);

  // The palette of the last 8-bit page; entries a plug-in does not fill keep what the previous
  // page had.
  const std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES>& palette() const { return palette_; }

 private:
  // The picture's key as the fill of bitmap's pixels (background, backgroundIndex, hasKey set);
  // 0 without a key.
  uint32_t key_fill(const TKestelPic& doc, const RenderOptions& options, PageBitmap& bitmap) const;

  std::array<PaletteEntry, KESTEL_PALETTE_ENTRIES> palette_{};
};

// The window caption: "Kestelia" while no picture is open, else "Kestel - " + DisplayName and,
// when the picture has pages, " (WxHxBbit)" from the page record and the picture's Bits.
std::string CaptionText(const TKestelPic& doc);
// The caption while a pasted bitmap is previewed: "Kestel - Clipboard (640x480x24bit)".
std::string ClipboardCaptionText(int32_t width, int32_t height, int32_t depth);
// The page panel: "PageCount/CurrentPage" when an open picture has more than one page, else "".
std::string PagePanelText(const TKestelPic& doc);

inline constexpr const char* kPagePanelHint = "Pages/Page";

}  // namespace kestel
