// Reading STI pictures. Every offset comes from the file, so each one is checked against the
// image before use: a header, palette or readable page table that does not fit refuses the
// picture, a page whose data starts outside the image fails OpenPage, and a row is cut where
// the image ends (GetLine then returns 0) or where the line ends.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "plugins/common/claims.h"
#include "sti.h"

namespace kestel::jagimg {

int32_t IsPicture(const uint8_t* data, int32_t size) {
  return data && size >= 4 && memcmp(data, kSignature, 4) == 0 ? 1 : 0;
}

int32_t OpenPicture(Plugin& p, uint8_t* data, int32_t size, PictureInfo* info) {
  p.image = nullptr;
  p.length = 0;
  p.reader = RowReader::None;
  if (!data || size < int32_t(kHeaderSize) || !info) return 0;
  ByteView img(data, size_t(size));
  const uint8_t flags = img.u8(kFlagsOffset);
  const bool sixteen = flags == kFlags16Bit;
  int32_t count = 0;
  if (!sixteen) {
    // Only flags 40 and 41 have pages that can be read, so only they need their table whole;
    // every 8-bit kind takes its key colour from the palette.
    if (flags == kFlags8Bit || flags == kFlags8BitAlt) {
      if (!page_table(img, count)) return 0;
    } else {
      if (!img.has(0, kTableOffset)) return 0;
      count = img.i16le(kPageCountOffset);
      if (count < 0) return 0;
    }
  }

  p.image = data;
  p.length = size;
  p.sixteen_bit = sixteen;
  if (sixteen) {
    info->FormatEntry = 0;
    info->PageCount = size == int32_t(kHeaderSize) ? 0 : 1;
    info->HasKey = 0;
    info->Bits = 16;
  } else {
    info->FormatEntry = 1;
    info->PageCount = count;
    info->HasKey = 1;
    info->KeyRed = img.u8(kPaletteOffset);
    info->KeyGreen = img.u8(kPaletteOffset + 1);
    info->KeyBlue = img.u8(kPaletteOffset + 2);
    info->Bits = 8;
  }
  return 1;
}

int32_t OpenPage(Plugin& p, int32_t page, PageInfo* info) {
  ByteView img = image_view(p);
  if (!info || img.size() < kHeaderSize) return -1;
  if (p.sixteen_bit) {
    const int32_t width = img.i16le(kWidthOffset), height = img.i16le(kHeightOffset);
    if (!claim_backed(plain_page_bytes(width, height, 2), img.size() - kHeaderSize)) return -1;
    info->Width = width;
    info->Height = height;
    p.reader = RowReader::Words;
    p.position = kHeaderSize;
    return 0;
  }
  const uint8_t flags = img.u8(kFlagsOffset);
  int32_t count = 0;
  if ((flags != kFlags8Bit && flags != kFlags8BitAlt) || !page_table(img, count) || page < 0 ||
      page >= count)
    return -1;
  const size_t record = kTableOffset + kRecordSize * size_t(page);
  const uint64_t start = kTableOffset + kRecordSize * uint64_t(count) + uint64_t(img.u32le(record + kRecordDataOffset));
  if (start > img.size()) return -1;
  // At best a row is one skip byte per 127 transparent pixels.
  const int32_t width = img.i16le(record + kRecordWidth), height = img.i16le(record + kRecordHeight);
  const uint64_t fewest = width > 0 && height > 0 ? uint64_t(height) * ((uint64_t(width) + 126) / 127) : 0;
  if (!claim_backed(fewest, img.size() - size_t(start))) return -1;
  info->Width = width;
  info->Height = height;
  info->DispX = img.i16le(record + kRecordDispX);
  info->DispY = img.i16le(record + kRecordDispY);
  p.reader = RowReader::Runs;
  p.position = size_t(start);
  return 0;
}

namespace {

int32_t read_words(Plugin& p, uint8_t* line, int32_t width) {
  const size_t want = size_t(width) * 2;
  const size_t have = std::min(want, image_view(p).remaining(p.position));
  if (have) p.services->MoveBytes(line, p.image + p.position, int32_t(have));
  p.position += have;
  return have == want ? 1 : 0;
}

// One row of control bytes: 128 + n skips n pixels, n < 128 copies the n indices that follow,
// and 0 (a copy of none) ends the row. After a skip the next byte is taken at once when it is a
// copy, even when the skip completed the row: that is how a row's closing 0 is consumed.
int32_t read_runs(Plugin& p, uint8_t* line, int32_t width) {
  const size_t end = size_t(p.length);
  size_t pos = p.position;
  int64_t x = 0;
  int32_t result = 1;
  while (x < width) {
    if (pos >= end) {
      result = 0;
      break;
    }
    uint32_t count = p.image[pos++];
    if (count & 0x80) {
      x += count - 0x80;
      if (pos >= end || p.image[pos] & 0x80) continue;
      count = p.image[pos++];
    }
    // A literal run: keep the part inside the line, but step over all of it in the data.
    const size_t avail = std::min<size_t>(count, end - pos);
    if (x < width) {
      const size_t fit = std::min<size_t>(avail, size_t(width - x));
      if (fit) p.services->MoveBytes(line + x, p.image + pos, int32_t(fit));
    }
    pos += avail;
    x += count;
    if (avail < count) {
      result = 0;
      break;
    }
  }
  p.position = pos;
  return result;
}

}  // namespace

int32_t GetLine(Plugin& p, void* line, int32_t width) {
  if (!p.image || !p.services || !line || p.reader == RowReader::None) return 0;
  if (width <= 0) return 1;
  auto* out = static_cast<uint8_t*>(line);
  return p.reader == RowReader::Words ? read_words(p, out, width) : read_runs(p, out, width);
}

int32_t GetPalette(const Plugin& p, PaletteEntry* palette) {
  if (!palette || !p.image) return 0;
  const ByteView colours = image_view(p).sub(kPaletteOffset, kPaletteSize);
  const size_t entries = colours.size() / 3;
  for (size_t i = 0; i < entries; ++i) {
    palette[i].Red = colours.u8(3 * i);
    palette[i].Green = colours.u8(3 * i + 1);
    palette[i].Blue = colours.u8(3 * i + 2);
  }
  return entries == KESTEL_PALETTE_ENTRIES ? 1 : 0;
}

int32_t GetFormatInfo(int32_t entry, FormatInfo* info) {
  if (!info || uint32_t(entry) > 1) return 0;
  copy_text(info->GameName, sizeof info->GameName, "Jagged Alliance");
  copy_text(info->FormatName, sizeof info->FormatName, "STI");
  copy_text(info->TypeName, sizeof info->TypeName, entry == 0 ? "Single" : "MultiPage");
  copy_text(info->Mask, sizeof info->Mask, "*.sti");
  return 1;
}

}  // namespace kestel::jagimg
