// Writing STI pictures: new pictures, pages created from 24-bit rows, pages deleted, all by
// editing the host's file image in place through InsertBytes and RemoveBytes.
//
// Everything that can be refused is refused before the first change. An edit that still fails
// halfway (the image cannot grow) is taken back, so the picture stays as it was: rows left in
// the data area without a record would shift the data of every page behind them.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "plugins/common/image.h"
#include "sti.h"

namespace kestel::jagimg {

namespace {

inline constexpr uint8_t kSkip = 0x80;
inline constexpr uint32_t kMaxRun = 127;

// Values that a signed 16-bit field stores and reads back unchanged.
bool fits_i16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

uint32_t pixel_rgb(const uint8_t* bgr) { return uint32_t(bgr[2]) << 16 | bgr[1] << 8 | bgr[0]; }

void add_u32(uint8_t* field, uint32_t delta) {
  put_u32le(field, ByteView(field, 4).u32le(0) + delta);
}

// Every refusal names its cause, so that the converter can say which limit was met.
template <typename... Args>
int32_t refuse(Plugin& p, const char* format, Args... args) {
  // A text without arguments goes through "%s", as the hardened build (-Werror=format-security) wants.
  if constexpr (sizeof...(Args) == 0) {
    std::snprintf(p.refusal, sizeof p.refusal, "%s", format);
  } else {
    std::snprintf(p.refusal, sizeof p.refusal, format, args...);
  }
  return 0;
}

// Where the application data of an 8-bit picture of count pages lies: behind the stored data.
// True when it holds one record per page, so that pages inserted and deleted keep theirs; any
// other application data is left as it is (the page data grows and shrinks in front of it).
// The stored size must also hold every page's data, or the records' place is not known.
bool app_records(ByteView img, int32_t count, size_t& at) {
  const uint32_t size = img.u32le(kAppDataSizeOffset), stored = img.u32le(kStoredSizeOffset);
  at = kTableOffset + kRecordSize * size_t(count) + stored;
  if (count <= 0 || size != kAppRecordSize * uint64_t(count) || !img.has(at, size)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const size_t r = kTableOffset + kRecordSize * size_t(i);
    if (uint64_t(img.u32le(r + kRecordDataOffset)) + img.u32le(r + kRecordDataLength) > stored) return false;
  }
  return true;
}

int32_t create_16bit_page(Plugin& p, const uint8_t* const* rows, const PageInfo& info) {
  const int32_t width = info.Width, height = info.Height;
  if (width < 0 || height < 0 || !fits_i16(width) || !fits_i16(height))
    return refuse(p, "an STI picture is at most 32767 pixels wide and high, not %dx%d", width, height);
  const size_t size = size_t(width) * size_t(height) * 2;
  if (size > INT32_MAX - kHeaderSize) return refuse(p, "the picture would pass 2 GiB");
  for (int32_t y = 0; y < height; ++y)
    if (!rows || (width && !rows[y])) return 0;

  // The new pixels go in front of the old ones, which are removed only once the new are in:
  // a picture that cannot grow keeps its pixels.
  const size_t old_size = size_t(p.length) - kHeaderSize;
  if (!insert_bytes(p, kHeaderSize, nullptr, size)) return 0;
  uint8_t* out = p.image + kHeaderSize;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* px = rows[y];
    for (int32_t x = 0; x < width; ++x, px += 3, out += 2)
      put_u16le(out, uint16_t((px[0] >> 3) + 64 * (px[1] >> 3) + 2048 * (px[2] >> 3)));
  }
  remove_bytes(p, kHeaderSize + size, old_size);

  put_u32le(p.image + kOriginalSizeOffset, uint32_t(size));
  put_u32le(p.image + kStoredSizeOffset, uint32_t(size));
  put_u16le(p.image + kHeightOffset, uint16_t(height));
  put_u16le(p.image + kWidthOffset, uint16_t(width));
  return 1;
}

// Entries 1 onwards become the page's colours in order of first appearance, up to 255 of them.
void build_palette(uint8_t* palette, const uint8_t* const* rows, int32_t width, int32_t height) {
  // A small set of the colours taken so far; they are exactly entries 1 to n - 1.
  constexpr uint32_t kSlots = 512;
  uint32_t seen[kSlots] = {};  // colour + 1, 0 = free
  int n = 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* px = rows[y];
    for (int32_t x = 0; x < width; ++x, px += 3) {
      const uint32_t key = pixel_rgb(px) + 1;
      uint32_t slot = (key * 0x9E3779B1u) >> 23;
      while (seen[slot] && seen[slot] != key) slot = (slot + 1) & (kSlots - 1);
      if (seen[slot]) continue;
      seen[slot] = key;
      palette[3 * n] = px[2];
      palette[3 * n + 1] = px[1];
      palette[3 * n + 2] = px[0];
      if (++n > 255) return;
    }
  }
}

// Which rows CreatePage or CreateIndexedPage hand over.
enum class RowKind { Colours, Indices };

int32_t create_8bit_page(Plugin& p, int32_t page, const uint8_t* const* rows,
                         const PageInfo& info, RowKind kind) {
  int32_t count = 0;
  if (!page_table(image_view(p), count)) return refuse(p, "the page table does not fit the file");
  if (page < 0 || page > count) return refuse(p, "there is no place %d among %d pages", page, count);
  if (count == INT16_MAX) return refuse(p, "an STI picture holds at most 32767 pages");
  const int32_t width = info.Width, height = info.Height;
  if (width > kMaxEncodedWidth)
    return refuse(p, "the encoder takes rows of at most %d pixels, not %d", kMaxEncodedWidth, width);
  if (!fits_i16(width) || !fits_i16(height))
    return refuse(p, "an STI page is at most 32767 pixels wide and high, not %dx%d", width, height);
  if (!fits_i16(info.DispX) || !fits_i16(info.DispY))
    return refuse(p, "displacement %d,%d is outside -32768 to 32767", info.DispX, info.DispY);
  for (int32_t y = 0; y < height; ++y)
    if (!rows || (width > 0 && !rows[y])) return refuse(p, "a row is missing");

  ByteView img = image_view(p);
  const size_t data_start = kTableOffset + kRecordSize * size_t(count);
  uint64_t offset = 0;
  if (page == count && count > 0) {
    const size_t last = data_start - kRecordSize;
    offset = uint64_t(img.u32le(last + kRecordDataOffset)) + img.u32le(last + kRecordDataLength);
  } else if (page < count) {
    offset = img.u32le(kTableOffset + kRecordSize * size_t(page) + kRecordDataOffset);
  }
  if (offset > img.size() - data_start) return refuse(p, "the page table points outside the file");
  size_t app_at = 0;
  const bool records = app_records(img, count, app_at);

  uint8_t record[kRecordSize];
  p.services->ZeroBytes(record, int32_t(kRecordSize));
  put_u16le(record + kRecordDispX, uint16_t(info.DispX));
  put_u16le(record + kRecordDispY, uint16_t(info.DispY));
  put_u16le(record + kRecordHeight, uint16_t(height));
  put_u16le(record + kRecordWidth, uint16_t(width));
  p.key_red = info.KeyRed;
  p.key_green = info.KeyGreen;
  p.key_blue = info.KeyBlue;
  const bool key_valid = uint32_t(p.key_red | p.key_green | p.key_blue) <= 255;
  const uint32_t key =
      key_valid ? uint32_t(p.key_red) << 16 | p.key_green << 8 | p.key_blue : kNoKey;

  uint8_t saved_palette[kPaletteSize];
  const bool builds_palette = count == 0 && kind == RowKind::Colours;
  if (builds_palette) {
    memcpy(saved_palette, p.image + kPaletteOffset, kPaletteSize);
    if (width > 0) build_palette(p.image + kPaletteOffset, rows, width, height);
  }
  if (kind == RowKind::Colours) p.nearest.reset(p.image + kPaletteOffset);

  const size_t at = data_start + size_t(offset);
  size_t total = 0;
  bool ok = true;
  for (int32_t y = 0; y < height && ok; ++y) {
    const uint8_t* row = width > 0 ? rows[y] : nullptr;
    const size_t n = kind == RowKind::Colours ? EncodeRow(row, width, key, p.nearest, p.row)
                                              : EncodeIndexedRow(row, width, p.row);
    ok = insert_bytes(p, at + total, p.row, n);
    if (ok) total += n;
  }
  put_u32le(record + kRecordDataOffset, uint32_t(offset));
  put_u32le(record + kRecordDataLength, uint32_t(total));
  bool table = false, app = false;
  if (ok) ok = table = insert_bytes(p, kTableOffset + kRecordSize * size_t(page), record, kRecordSize);
  // The new page's record of application data, zeroed, at its place among the others, which
  // now lie behind the new rows and the new table entry.
  const size_t app_record = app_at + total + kRecordSize + kAppRecordSize * size_t(page);
  if (ok && records) {
    uint8_t zero[kAppRecordSize] = {};
    ok = app = insert_bytes(p, app_record, zero, kAppRecordSize);
  }
  if (!ok) {
    if (app) remove_bytes(p, app_record, kAppRecordSize);
    if (table) remove_bytes(p, kTableOffset + kRecordSize * size_t(page), kRecordSize);
    remove_bytes(p, at, total);
    if (builds_palette) memcpy(p.image + kPaletteOffset, saved_palette, kPaletteSize);
    return refuse(p, "the picture cannot grow");
  }

  put_u16le(p.image + kPageCountOffset, uint16_t(count + 1));
  add_u32(p.image + kStoredSizeOffset, uint32_t(total));
  if (records) add_u32(p.image + kAppDataSizeOffset, uint32_t(kAppRecordSize));
  for (int32_t i = page + 1; i <= count; ++i)
    add_u32(p.image + kTableOffset + kRecordSize * size_t(i), uint32_t(total));
  return 1;
}

}  // namespace

size_t EncodeRow(const uint8_t* pixels, int32_t width, uint32_t key, NearestColour& nearest,
                 uint8_t* out) {
  size_t n = 0;
  int32_t x = 0;
  for (;;) {
    while (x < width && pixel_rgb(pixels + 3 * size_t(x)) == key) {
      uint32_t t = 0;
      while (x < width && t < kMaxRun && pixel_rgb(pixels + 3 * size_t(x)) == key) ++t, ++x;
      out[n++] = uint8_t(kSkip + t);
    }
    const size_t count_at = n++;
    uint32_t l = 0;
    for (uint32_t rgb; x < width && l < kMaxRun && (rgb = pixel_rgb(pixels + 3 * size_t(x))) != key;
         ++x, ++l)
      out[n++] = nearest.find(rgb);
    out[count_at] = uint8_t(l);  // none taken only at the row's end: then it is the closing 0
    if (l && x >= width) out[n++] = 0;
    if (x >= width) return n;
  }
}

size_t EncodeIndexedRow(const uint8_t* indices, int32_t width, uint8_t* out) {
  size_t n = 0;
  int32_t x = 0;
  for (;;) {
    while (x < width && indices[x] == 0) {
      uint32_t t = 0;
      while (x < width && t < kMaxRun && indices[x] == 0) ++t, ++x;
      out[n++] = uint8_t(kSkip + t);
    }
    const size_t count_at = n++;
    uint32_t l = 0;
    for (; x < width && l < kMaxRun && indices[x] != 0; ++x, ++l) out[n++] = indices[x];
    out[count_at] = uint8_t(l);
    if (l && x >= width) out[n++] = 0;
    if (x >= width) return n;
  }
}

int32_t CreatePicture(Plugin& p, int32_t entry, uint8_t* position) {
  if (!p.services) return 0;
  // A new 8-bit picture gets an empty page table and a zeroed palette behind its header, so that
  // it opens and its first page can be created; a new 16-bit picture is complete as it is.
  // A 16-bit header describes its words (5, 6 and 5 bits of red, green and blue) as the game
  // reads them to build its surface.
  uint8_t picture[kTableOffset] = {};
  memcpy(picture, kSignature, 4);
  if (entry == 0) {
    picture[kFlagsOffset] = kFlags16Bit;
    const uint32_t masks[4] = {0xF800, 0x07E0, 0x001F, 0};
    const uint8_t depths[4] = {5, 6, 5, 0};
    for (size_t c = 0; c < 4; ++c) {
      put_u32le(picture + kColourMasksOffset + 4 * c, masks[c]);
      picture[kMaskDepthsOffset + c] = depths[c];
    }
    picture[kPixelDepthOffset] = 16;
  } else {
    picture[kFlagsOffset] = kFlags8Bit;
    put_u32le(picture + kColourCountOffset, 256);
    for (size_t c = 0; c < 3; ++c) picture[kComponentDepthOffset + c] = 8;
    picture[kPixelDepthOffset] = 8;
  }
  const int32_t size = int32_t(entry == 0 ? kHeaderSize : kTableOffset);
  int32_t new_length = 0;
  if (!p.services->InsertBytes(position, picture, size, &new_length)) return 0;
  // The image may have moved: the current picture is gone until the next OpenPicture.
  p.image = nullptr;
  p.length = 0;
  p.reader = RowReader::None;
  return 1;
}

int32_t CreatePage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info) {
  p.refusal[0] = 0;
  if (!p.services || !info || image_view(p).size() < kHeaderSize) return 0;
  const uint8_t flags = p.image[kFlagsOffset];
  int32_t result = 0;
  if (flags == kFlags16Bit)
    result = create_16bit_page(p, rows, *info);
  else if (flags == kFlags8Bit || flags == kFlags8BitAlt)
    result = create_8bit_page(p, page, rows, *info, RowKind::Colours);
  else
    return refuse(p, "pictures of flags %d take no pages", flags);
  p.reader = RowReader::None;
  return result;
}

namespace {

// The open picture when it is one of palette indices with a readable page table.
bool indexed_picture(Plugin& p, int32_t& count) {
  p.refusal[0] = 0;
  if (!p.services || image_view(p).size() < kHeaderSize) return false;
  const uint8_t flags = p.image[kFlagsOffset];
  if (flags != kFlags8Bit && flags != kFlags8BitAlt) {
    refuse(p, "a 16-bit STI picture has no palette, page records or application data");
    return false;
  }
  if (!page_table(image_view(p), count)) {
    refuse(p, "the page table does not fit the file");
    return false;
  }
  return true;
}

}  // namespace

int32_t SetPalette(Plugin& p, const PaletteEntry* palette) {
  int32_t count = 0;
  if (!palette || !indexed_picture(p, count)) return 0;
  for (size_t i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
    p.image[kPaletteOffset + 3 * i] = palette[i].Red;
    p.image[kPaletteOffset + 3 * i + 1] = palette[i].Green;
    p.image[kPaletteOffset + 3 * i + 2] = palette[i].Blue;
  }
  return 1;
}

int32_t CreateIndexedPage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info) {
  int32_t count = 0;
  if (!info || !indexed_picture(p, count)) return 0;
  p.reader = RowReader::None;
  return create_8bit_page(p, page, rows, *info, RowKind::Indices);
}

int32_t SetPageDisp(Plugin& p, int32_t page, int32_t disp_x, int32_t disp_y) {
  int32_t count = 0;
  if (!indexed_picture(p, count)) return 0;
  if (page < 0 || page >= count) return refuse(p, "there is no page %d among %d", page, count);
  if (!fits_i16(disp_x) || !fits_i16(disp_y))
    return refuse(p, "displacement %d,%d is outside -32768 to 32767", disp_x, disp_y);
  uint8_t* record = p.image + kTableOffset + kRecordSize * size_t(page);
  put_u16le(record + kRecordDispX, uint16_t(disp_x));
  put_u16le(record + kRecordDispY, uint16_t(disp_y));
  return 1;
}

int32_t GetPageData(const Plugin& p, int32_t page, uint8_t* data, int32_t size, char* text,
                    int32_t text_size) {
  ByteView img = image_view(p);
  int32_t count = 0;
  if (text && text_size > 0) text[0] = 0;
  if (img.size() < kHeaderSize || img.u8(kFlagsOffset) == kFlags16Bit || !page_table(img, count))
    return page == -1 ? 0 : -1;
  size_t at = 0;
  const bool records = app_records(img, count, at);
  if (page == -1) {
    // The whole application data, of whatever kind, as far as the file holds it.
    const uint32_t declared = img.u32le(kAppDataSizeOffset);
    const size_t held = at < img.size() ? std::min<size_t>(declared, img.size() - at) : 0;
    if (data && size > 0) memcpy(data, img.data() + at, std::min<size_t>(held, size_t(size)));
    return int32_t(std::min<size_t>(held, INT32_MAX));
  }
  if (page < 0 || page >= count) return -1;
  if (!records) return 0;
  const uint8_t* r = img.data() + at + kAppRecordSize * size_t(page);
  if (data && size > 0) memcpy(data, r, std::min<size_t>(kAppRecordSize, size_t(size)));
  if (text && text_size > 0)
    std::snprintf(text, size_t(text_size),
                  "frames=%u flags=%u current_frame=%u tiles=%u tile_index=%u wall_orientation=%u",
                  r[kAppFrameCount], r[kAppFlags], r[kAppCurrentFrame], r[kAppTileCount],
                  unsigned(r[kAppTileIndex] | r[kAppTileIndex + 1] << 8), r[kAppWallOrientation]);
  return int32_t(kAppRecordSize);
}

int32_t SetPageData(Plugin& p, int32_t page, const uint8_t* data, int32_t size) {
  int32_t count = 0;
  if (!indexed_picture(p, count)) return 0;
  if (page < 0 || page >= count) return refuse(p, "there is no page %d among %d", page, count);
  if (!data || size != int32_t(kAppRecordSize))
    return refuse(p, "a page's application data is %u bytes, not %d", unsigned(kAppRecordSize), size);
  ByteView img = image_view(p);
  size_t at = 0;
  if (!app_records(img, count, at)) {
    const uint32_t declared = img.u32le(kAppDataSizeOffset);
    if (declared != 0)
      return refuse(p, "the picture's %u bytes of application data are not one record per page", declared);
    if (at > img.size()) return refuse(p, "the stored data size passes the end of the file");
    // A picture without application data gets a zeroed record for every page.
    if (!insert_bytes(p, at, nullptr, kAppRecordSize * size_t(count))) return refuse(p, "the picture cannot grow");
    p.services->ZeroBytes(p.image + at, int32_t(kAppRecordSize * size_t(count)));
    put_u32le(p.image + kAppDataSizeOffset, uint32_t(kAppRecordSize * size_t(count)));
  }
  memcpy(p.image + at + kAppRecordSize * size_t(page), data, kAppRecordSize);
  p.reader = RowReader::None;
  return 1;
}

int32_t GetErrorText(const Plugin& p, char* text, int32_t size) {
  const size_t length = strnlen(p.refusal, sizeof p.refusal);
  if (text && size > 0) {
    const size_t n = std::min(length, size_t(size) - 1);
    memcpy(text, p.refusal, n);
    text[n] = 0;
  }
  return int32_t(length);
}

int32_t DeletePage(Plugin& p, int32_t page) {
  if (!p.services || image_view(p).size() < kHeaderSize) return p.length;
  p.reader = RowReader::None;
  p.refusal[0] = 0;
  uint8_t* header = p.image;
  if (header[kFlagsOffset] == kFlags16Bit) {
    remove_bytes(p, kHeaderSize, size_t(p.length) - kHeaderSize);
    header = p.image;
    put_u32le(header + kOriginalSizeOffset, 0);
    put_u32le(header + kStoredSizeOffset, 0);
    put_u16le(header + kHeightOffset, 0);
    put_u16le(header + kWidthOffset, 0);
    return int32_t(kHeaderSize);
  }

  int32_t count = 0;
  if (!page_table(image_view(p), count) || page < 0 || page >= count) return p.length;
  ByteView img = image_view(p);
  const size_t record = kTableOffset + kRecordSize * size_t(page);
  const uint32_t offset = img.u32le(record + kRecordDataOffset), length = img.u32le(record + kRecordDataLength);
  const size_t data_start = kTableOffset + kRecordSize * size_t(count);
  if (!img.has(data_start, size_t(offset)) || !img.has(data_start + offset, length))
    return p.length;

  // The page's record of application data goes with it, the last thing in the file first.
  size_t app_at = 0;
  if (app_records(img, count, app_at)) {
    remove_bytes(p, app_at + kAppRecordSize * size_t(page), kAppRecordSize);
    add_u32(p.image + kAppDataSizeOffset, 0u - uint32_t(kAppRecordSize));
  }
  remove_bytes(p, record, kRecordSize);
  remove_bytes(p, data_start - kRecordSize + offset, length);
  put_u16le(p.image + kPageCountOffset, uint16_t(count - 1));
  add_u32(p.image + kStoredSizeOffset, 0u - length);
  for (int32_t i = page; i < count - 1; ++i)
    add_u32(p.image + kTableOffset + kRecordSize * size_t(i), 0u - length);
  return p.length;
}

}  // namespace kestel::jagimg
