// Writing Doom pictures: a new picture is the empty one (eight zero bytes); its one page is
// created from 24-bit rows as a column-based picture or, where the picture is a flat, as a flat,
// each pixel the nearest colour of the picture's palette. Everything that can be refused is
// refused before the image changes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "doom.h"
#include "plugins/common/image.h"

namespace kestel::doom {

namespace {

constexpr uint32_t kNoKey = 0xFFFFFFFF;
// Posts are cut at 254 pixels and at row 254, so that a post can always follow from the one
// above it, counted from its top, in tall pictures.
constexpr int32_t kLongestPost = 254;
constexpr int32_t kLastAbsoluteTop = 254;

bool fits_i16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

uint32_t pixel_rgb(const uint8_t* bgr) { return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0]; }

// Puts lump in place of the whole picture.
bool replace_picture(Plugin& p, const std::vector<uint8_t>& lump) {
  const size_t old_length = size_t(p.length);
  if (!insert_bytes(p, 0, lump.data(), lump.size())) return false;
  remove_bytes(p, lump.size(), old_length);
  p.page_open = false;
  return true;
}

// One column's posts: each run of visible pixels, reached from the post above by an absolute
// top while it lies above row 255, else counted from that post's top, through empty posts where
// the step is too long for one.
void encode_column(const uint8_t* const* rows, int32_t x, int32_t height, uint32_t key, NearestColour& nearest,
                   std::vector<uint8_t>& out) {
  auto visible = [&](int32_t y) { return pixel_rgb(rows[y] + 3 * size_t(x)) != key; };
  auto post = [&](uint8_t top_byte, int32_t from, int32_t to) {
    out.push_back(top_byte);
    out.push_back(uint8_t(to - from));
    out.push_back(0);
    for (int32_t y = from; y < to; ++y) out.push_back(nearest.find(pixel_rgb(rows[y] + 3 * size_t(x))));
    out.push_back(0);
  };
  int32_t top = -1;
  for (int32_t y = 0; y < height;) {
    if (!visible(y)) {
      ++y;
      continue;
    }
    int32_t end = y + 1;
    while (end < height && visible(end) && end - y < kLongestPost && (y >= kLastAbsoluteTop || end < kLastAbsoluteTop))
      ++end;
    for (;;) {
      if (y <= kLastAbsoluteTop && y > top) {
        post(uint8_t(y), y, end);
        break;
      }
      if (top >= 0 && y - top <= std::min(top, kLastAbsoluteTop)) {
        post(uint8_t(y - top), y, end);
        break;
      }
      // An empty post at row 254 while the last lies above it, else 254 rows below the last:
      // its top byte is 254 either way.
      top = top < kLastAbsoluteTop ? kLastAbsoluteTop : top + kLastAbsoluteTop;
      post(uint8_t(kLastAbsoluteTop), 0, 0);
    }
    top = y;
    y = end;
  }
  out.push_back(kColumnEnd);
}

bool encode_patch(Plugin& p, const uint8_t* const* rows, const PageInfo& info, std::vector<uint8_t>& lump) {
  const int32_t width = info.Width, height = info.Height;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  if (!fits_i16(-int64_t(info.DispX)) || !fits_i16(-int64_t(info.DispY))) return false;
  const bool keyed = uint32_t(info.KeyRed | info.KeyGreen | info.KeyBlue) <= 255;
  const uint32_t key = keyed ? uint32_t(info.KeyRed) << 16 | uint32_t(info.KeyGreen) << 8 | uint32_t(info.KeyBlue) : kNoKey;
  lump.assign(kColumnTable + kColumnOffsetSize * size_t(width), 0);
  put_u16le(&lump[kWidthOffset], uint16_t(width));
  put_u16le(&lump[kHeightOffset], uint16_t(height));
  put_u16le(&lump[kLeftOffset], uint16_t(int16_t(-info.DispX)));
  put_u16le(&lump[kTopOffset], uint16_t(int16_t(-info.DispY)));
  for (int32_t x = 0; x < width; ++x) {
    if (lump.size() > size_t(INT32_MAX)) return false;
    put_u32le(&lump[kColumnTable + kColumnOffsetSize * size_t(x)], uint32_t(lump.size()));
    encode_column(rows, x, height, key, p.nearest, lump);
  }
  return lump.size() <= size_t(INT32_MAX);
}

bool encode_flat(Plugin& p, const uint8_t* const* rows, const PageInfo& info, std::vector<uint8_t>& lump) {
  const int32_t side = info.Width;
  bool known = false;
  for (size_t s : kFlatSides) known = known || size_t(side) == s;
  if (!known || info.Height != side) return false;
  lump.resize(size_t(side) * size_t(side));
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x)
      lump[size_t(y) * size_t(side) + size_t(x)] = p.nearest.find(pixel_rgb(rows[y] + 3 * size_t(x)));
  return true;
}

}  // namespace

int32_t CreatePicture(Plugin& p, int32_t entry, uint8_t* position) {
  if (!p.services || (entry != int32_t(Kind::Patch) && entry != int32_t(Kind::Flat))) return 0;
  const uint8_t empty[kColumnTable] = {};
  int32_t new_length = 0;
  if (!p.services->InsertBytes(position, empty, int32_t(sizeof empty), &new_length)) return 0;
  // The image may have moved: the current picture is gone until the next OpenPicture.
  p.image = nullptr;
  p.length = 0;
  p.kind = Kind::None;
  p.page_open = false;
  return 1;
}

int32_t CreatePage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info) {
  // A picture holds one page: only the empty picture takes one.
  if (!p.services || !info || !rows || page != 0 || p.pages != 0 || image_view(p).size() != kColumnTable) return 0;
  if (p.kind != Kind::Patch && p.kind != Kind::Flat) return 0;
  for (int32_t y = 0; y < info->Height; ++y)
    if (!rows[y]) return 0;
  p.nearest.reset(p.palette.data(), 0);
  std::vector<uint8_t> lump;
  try {
    const bool encoded = p.kind == Kind::Flat ? encode_flat(p, rows, *info, lump) : encode_patch(p, rows, *info, lump);
    if (!encoded) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return replace_picture(p, lump) ? 1 : 0;
}

int32_t DeletePage(Plugin& p, int32_t page) {
  if (!p.services || page != 0 || p.pages != 1 || (p.kind != Kind::Patch && p.kind != Kind::Flat)) return p.length;
  replace_picture(p, std::vector<uint8_t>(kColumnTable, 0));
  p.pages = 0;
  return p.length;
}

}  // namespace kestel::doom
