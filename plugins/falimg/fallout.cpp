#include "fallout.h"
#include "plugins/common/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "plugins/common/claims.h"
#include "plugins/common/rows.h"

namespace kestel::fallout {

namespace {

Mode signature(const ByteView& v) {
  if (v.has(0, kRixHeaderSize) && std::memcmp(v.data(), kRixSignature, 4) == 0) return Mode::Rix;
  // An FRM file too short for its header is still taken: its first frame would begin past the
  // end, so it opens with no pages and nothing beyond the version is read.
  if (v.has(0, 4)) {
    uint32_t version = v.u32be(kFrmVersionOffset);
    if (version == 3 || version == 4) return Mode::Frm;
  }
  return Mode::None;
}

bool ends_in_frm(const char* name, size_t length) {
  if (length < 3) return false;
  const char* ext = name + length - 3;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'f' && lower(ext[1]) == 'r' && lower(ext[2]) == 'm';
}

// Offset of the frame after the one at offset, computed in 64 bits so that no length field
// can wrap it back into the image (a frame past the end is put at the end, where the walk
// stops); false when the length field lies outside the image.
bool next_frame(const ByteView& v, size_t offset, size_t& next) {
  uint32_t length;
  if (!v.get_u32be(offset + kFrameLength, length)) return false;
  next = size_t(std::min<uint64_t>(uint64_t(offset) + kFrameHeaderSize + length, v.size()));
  return true;
}

// Every frame that begins inside the image is a page, even when its pixels run past the end.
// One walk: the offsets are the ones each frame would be sought at from the first. The
// image's size is a 32-bit count, so offsets fit 32 bits. False when the index cannot be had.
bool index_frames(const ByteView& v, std::vector<uint32_t>& frames) {
  frames.clear();
  try {
    for (size_t offset = kFrmHeaderSize; offset < v.size();) {
      frames.push_back(uint32_t(offset));
      if (!next_frame(v, offset, offset)) break;
    }
  } catch (const std::bad_alloc&) {
    frames.clear();
    return false;
  }
  return true;
}

// Palette files store 6-bit components; times 4, kept to 8 bits as the game does.
void convert_frm_entries(const uint8_t* rgb, size_t count, PaletteEntry* palette) {
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    palette[i].Red = uint8_t(rgb[0] * 4);
    palette[i].Green = uint8_t(rgb[1] * 4);
    palette[i].Blue = uint8_t(rgb[2] * 4);
  }
}

}  // namespace

Reader::Reader(ByteView builtin_palette)
    : builtin_(builtin_palette.size() >= kPaletteBytes ? builtin_palette : ByteView()) {}

bool Reader::is_picture(const char* file_name, const uint8_t* data, int32_t size) {
  // The mode itself is taken from the data by open_picture; here only the palette path.
  switch (signature(image_of(data, size))) {
    case Mode::Rix:
      return true;
    case Mode::Frm: {
      size_t length = file_name ? std::strlen(file_name) : 0;
      if (!ends_in_frm(file_name, length)) return false;
      palette_path_[0] = 0;
      if (length <= kMaxPalettePath) {
        std::memcpy(palette_path_, file_name, length - 3);
        std::memcpy(palette_path_ + length - 3, "pal", 4);
      }
      return true;
    }
    case Mode::None:
      break;
  }
  return false;
}

bool Reader::open_picture(const uint8_t* data, int32_t size, PictureInfo& info) {
  // The data decides the mode again: the header checks that make later reads safe belong to
  // this data, not to whatever is_picture saw last.
  ByteView v = image_of(data, size);
  // A picture that does not open leaves none open, not the pages of the one before.
  mode_ = Mode::None;
  pages_ = 0;
  page_open_ = false;
  frames_.clear();
  Mode mode = signature(v);
  if (mode == Mode::None) return false;
  if (mode == Mode::Frm && !index_frames(v, frames_)) return false;
  mode_ = mode;
  image_ = v;
  page_open_ = false;
  info.Bits = 8;
  if (mode == Mode::Rix) {
    pages_ = 1;
    info.FormatEntry = 0;
    info.PageCount = 1;
    info.HasKey = 0;
  } else {
    pages_ = int32_t(frames_.size());
    info.FormatEntry = 1;
    info.PageCount = pages_;
    info.HasKey = pages_ > 0;
    // Entry 0 of the built-in palette, 255 in each component, as get_palette delivers it.
    info.KeyRed = info.KeyGreen = info.KeyBlue = 252;
  }
  return true;
}

int32_t Reader::open_page(int32_t page, PageInfo& info) {
  if (mode_ == Mode::None || page < 0 || page >= pages_) return -1;
  if (mode_ == Mode::Rix) {
    if (!claim_backed(plain_page_bytes(image_.u16le(kRixWidthOffset), image_.u16le(kRixHeightOffset), 1),
                      image_.remaining(kRixHeaderSize)))
      return -1;
    info.Width = image_.u16le(kRixWidthOffset);
    info.Height = image_.u16le(kRixHeightOffset);
    next_ = kRixHeaderSize;
  } else {
    const size_t offset = frames_[size_t(page)];
    if (!image_.has(offset, 4)) return -1;
    if (!claim_backed(plain_page_bytes(image_.u16be(offset + kFrameWidth), image_.u16be(offset + kFrameHeight), 1),
                      image_.remaining(offset + kFrameHeaderSize)))
      return -1;
    info.Width = image_.u16be(offset + kFrameWidth);
    info.Height = image_.u16be(offset + kFrameHeight);
    next_ = std::min(offset + kFrameHeaderSize, image_.size());
  }
  page_open_ = true;
  return 0;
}

bool Reader::get_line(uint8_t* line, int32_t width) {
  return page_open_ && copy_index_row(image_, next_, line, width);
}

bool Reader::get_palette(PaletteEntry* palette) const {
  if (!palette) return false;
  if (mode_ == Mode::Rix) {
    const uint8_t* rgb = image_.data() + kRixPaletteOffset;
    for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i, rgb += 3) {
      palette[i].Red = uint8_t(rgb[0] * 255 / 63);
      palette[i].Green = uint8_t(rgb[1] * 255 / 63);
      palette[i].Blue = uint8_t(rgb[2] * 255 / 63);
    }
    return true;
  }
  if (mode_ != Mode::Frm) return false;
  // Read afresh on every call, so that an edited palette file shows on the next page.
  if (palette_path_[0]) {
    MappedFile file = MappedFile::map(palette_path_);
    if (file) {
      size_t count = std::min<size_t>(file.size() / 3, KESTEL_PALETTE_ENTRIES);
      convert_frm_entries(file.data(), count, palette);
      return true;
    }
  }
  if (builtin_.empty()) return false;
  convert_frm_entries(builtin_.data(), KESTEL_PALETTE_ENTRIES, palette);
  return true;
}

bool format_info(int32_t entry, FormatInfo& info) {
  copy_text(info.GameName, sizeof info.GameName, "Fallout");
  if (entry < 0 || entry > 7) return false;
  bool rix = entry == 0;
  copy_text(info.FormatName, sizeof info.FormatName, rix ? "Fallout RIX" : "Fallout FMT");
  copy_text(info.TypeName, sizeof info.TypeName, rix ? "RIX" : "FMT");
  if (entry < 2) {
    copy_text(info.Mask, sizeof info.Mask, rix ? "*.rix" : "*.frm");
  } else {
    std::snprintf(info.Mask, sizeof info.Mask, "*.fr%d", int(entry - 2));
  }
  return true;
}

}  // namespace kestel::fallout
