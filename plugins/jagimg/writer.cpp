// Writing STI pictures: new pictures, pages created from 24-bit rows, pages deleted, all by
// editing the host's file image in place through InsertBytes and RemoveBytes.
//
// Everything that can be refused is refused before the first change. An edit that still fails
// halfway (the image cannot grow) is taken back, so the picture stays as it was: rows left in
// the data area without a record would shift the data of every page behind them.
#include <climits>
#include <cstring>

#include "platform/bytes.h"
#include "sti.h"

namespace kestel::jagimg {

namespace {

inline constexpr uint8_t kSkip = 0x80;
inline constexpr uint32_t kMaxRun = 127;

// Values that a signed 16-bit field stores and reads back unchanged.
bool fits_i16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

uint32_t pixel_rgb(const uint8_t* bgr) { return uint32_t(bgr[2]) << 16 | bgr[1] << 8 | bgr[0]; }

// Inserts length bytes at offset of the image; false, with nothing changed, when it fails.
bool insert(Plugin& p, size_t offset, const void* source, size_t length) {
  if (length > size_t(INT32_MAX - p.length)) return false;
  int32_t new_length = p.length;
  uint8_t* image = p.services->InsertBytes(p.image + offset, source, int32_t(length), &new_length);
  if (!image) return false;
  p.image = image;
  p.length = new_length;
  return true;
}

void remove(Plugin& p, size_t offset, size_t length) {
  if (length == 0) return;
  int32_t new_length = p.services->RemoveBytes(p.image + offset, int32_t(length));
  if (new_length >= 0) p.length = new_length;
}

void add_u32(uint8_t* field, uint32_t delta) {
  put_u32le(field, ByteView(field, 4).u32le(0) + delta);
}

int32_t create_16bit_page(Plugin& p, const uint8_t* const* rows, const PageInfo& info) {
  const int32_t width = info.Width, height = info.Height;
  if (width < 0 || height < 0 || !fits_i16(width) || !fits_i16(height)) return 0;
  const size_t size = size_t(width) * size_t(height) * 2;
  if (size > INT32_MAX - kHeaderSize) return 0;
  for (int32_t y = 0; y < height; ++y)
    if (!rows || (width && !rows[y])) return 0;

  // The new pixels go in front of the old ones, which are removed only once the new are in:
  // a picture that cannot grow keeps its pixels.
  const size_t old_size = size_t(p.length) - kHeaderSize;
  if (!insert(p, kHeaderSize, nullptr, size)) return 0;
  uint8_t* out = p.image + kHeaderSize;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* px = rows[y];
    for (int32_t x = 0; x < width; ++x, px += 3, out += 2)
      put_u16le(out, uint16_t((px[0] >> 3) + 64 * (px[1] >> 3) + 2048 * (px[2] >> 3)));
  }
  remove(p, kHeaderSize + size, old_size);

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

int32_t create_8bit_page(Plugin& p, int32_t page, const uint8_t* const* rows,
                         const PageInfo& info) {
  int32_t count = 0;
  if (!page_table(image_view(p), count) || page < 0 || page > count || count == INT16_MAX) return 0;
  const int32_t width = info.Width, height = info.Height;
  if (width > kMaxEncodedWidth || !fits_i16(width) || !fits_i16(height)) return 0;
  for (int32_t y = 0; y < height; ++y)
    if (!rows || (width > 0 && !rows[y])) return 0;

  ByteView img = image_view(p);
  const size_t data_start = kTableOffset + kRecordSize * size_t(count);
  uint64_t offset = 0;
  if (page == count && count > 0) {
    const size_t last = data_start - kRecordSize;
    offset = uint64_t(img.u32le(last + kRecordDataOffset)) + img.u32le(last + kRecordDataLength);
  } else if (page < count) {
    offset = img.u32le(kTableOffset + kRecordSize * size_t(page) + kRecordDataOffset);
  }
  if (offset > img.size() - data_start) return 0;  // the table points outside the data area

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
  if (count == 0) {
    memcpy(saved_palette, p.image + kPaletteOffset, kPaletteSize);
    if (width > 0) build_palette(p.image + kPaletteOffset, rows, width, height);
  }
  p.nearest.reset(p.image + kPaletteOffset);

  const size_t at = data_start + size_t(offset);
  size_t total = 0;
  bool ok = true;
  for (int32_t y = 0; y < height && ok; ++y) {
    const size_t n = EncodeRow(width > 0 ? rows[y] : nullptr, width, key, p.nearest, p.row);
    ok = insert(p, at + total, p.row, n);
    if (ok) total += n;
  }
  put_u32le(record + kRecordDataOffset, uint32_t(offset));
  put_u32le(record + kRecordDataLength, uint32_t(total));
  if (ok) ok = insert(p, kTableOffset + kRecordSize * size_t(page), record, kRecordSize);
  if (!ok) {
    remove(p, at, total);
    if (count == 0) memcpy(p.image + kPaletteOffset, saved_palette, kPaletteSize);
    return 0;
  }

  put_u16le(p.image + kPageCountOffset, uint16_t(count + 1));
  add_u32(p.image + 8, uint32_t(total));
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

int32_t CreatePicture(Plugin& p, int32_t entry, uint8_t* position) {
  if (!p.services) return 0;
  // A new 8-bit picture gets an empty page table and a zeroed palette behind its header, so that
  // it opens and its first page can be created; a new 16-bit picture is complete as it is.
  uint8_t picture[kTableOffset] = {};
  memcpy(picture, kSignature, 4);
  picture[kFlagsOffset] = entry == 0 ? kFlags16Bit : kFlags8Bit;
  put_u32le(picture + kColourCountOffset, 256);
  picture[kPageCountOffset] = entry == 0 ? 8 : 0;
  for (size_t c = 0; c < 3; ++c) picture[kComponentDepthOffset + c] = 8;
  picture[kPixelDepthOffset] = 8;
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
  if (!p.services || !info || image_view(p).size() < kHeaderSize) return 0;
  const uint8_t flags = p.image[kFlagsOffset];
  int32_t result = 0;
  if (flags == kFlags16Bit)
    result = create_16bit_page(p, rows, *info);
  else if (flags == kFlags8Bit || flags == kFlags8BitAlt)
    result = create_8bit_page(p, page, rows, *info);
  else
    return 0;
  p.reader = RowReader::None;
  return result;
}

int32_t DeletePage(Plugin& p, int32_t page) {
  if (!p.services || image_view(p).size() < kHeaderSize) return p.length;
  p.reader = RowReader::None;
  uint8_t* header = p.image;
  if (header[kFlagsOffset] == kFlags16Bit) {
    remove(p, kHeaderSize, size_t(p.length) - kHeaderSize);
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

  remove(p, record, kRecordSize);
  remove(p, data_start - kRecordSize + offset, length);
  put_u16le(p.image + kPageCountOffset, uint16_t(count - 1));
  add_u32(p.image + 8, 0u - length);
  for (int32_t i = page; i < count - 1; ++i)
    add_u32(p.image + kTableOffset + kRecordSize * size_t(i), 0u - length);
  return p.length;
}

}  // namespace kestel::jagimg
