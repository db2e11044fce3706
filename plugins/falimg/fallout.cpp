#include "fallout.h"
#include "plugins/common/image.h"

#include <algorithm>
#include <climits>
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

// A name ending in "frm" (any case) holds every direction: -1; one ending in "fr0" to "fr5"
// the direction of its digit; -2 for any other name.
int32_t frm_name(const char* name, size_t length) {
  if (length < 3) return -2;
  const char* ext = name + length - 3;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (lower(ext[0]) != 'f' || lower(ext[1]) != 'r') return -2;
  if (lower(ext[2]) == 'm') return -1;
  if (ext[2] >= '0' && ext[2] < '0' + kFrmDirections) return ext[2] - '0';
  return -2;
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

// The blocks of the header's directions, in order: a direction whose data offset equals the
// one before it shows that one's block instead of a block of its own.
std::vector<int32_t> direction_blocks(const ByteView& v) {
  std::vector<int32_t> blocks;
  for (int d = 0; d < kFrmDirections; ++d) {
    uint32_t offset = 0, before = 0;
    if (!v.get_u32be(kFrmDataOffsets + 4 * size_t(d), offset)) break;
    if (d == 0 || (v.get_u32be(kFrmDataOffsets + 4 * size_t(d - 1), before) && offset != before))
      blocks.push_back(d);
  }
  if (blocks.empty()) blocks.push_back(0);
  return blocks;
}

}  // namespace

size_t direction_count(const ByteView& v) { return direction_blocks(v).size(); }

namespace {

int16_t i16be_or_0(const ByteView& v, size_t offset) {
  uint16_t value = 0;
  return v.get_u16be(offset, value) ? int16_t(value) : 0;
}

}  // namespace

// Every frame that begins inside the image is a page, even when its pixels run past the end.
// One walk: the offsets are the ones each frame would be sought at from the first. The
// image's size is a 32-bit count, so offsets fit 32 bits. The frames fall into blocks of the
// header's frames per direction, as the game reads them: the k-th block is the k-th direction
// with a block of its own, and frames after the last block stay with it. A file named for one
// direction (only >= 0) holds that one. False when the index cannot be had.
bool Reader::index_frames(const ByteView& v, int32_t only) {
  frames_.clear();
  const std::vector<int32_t> blocks = only >= 0 ? std::vector<int32_t>{only} : direction_blocks(v);
  uint16_t per_direction = 0;
  v.get_u16be(kFrmFramesPerDirection, per_direction);
  try {
    size_t in_block = 0, block = 0;
    int64_t sum_x = 0, sum_y = 0;
    for (size_t offset = kFrmHeaderSize; offset < v.size();) {
      if (per_direction && in_block == per_direction && block + 1 < blocks.size()) {
        ++block;
        in_block = 0;
        sum_x = sum_y = 0;
      }
      sum_x += i16be_or_0(v, offset + kFrameOffsetX);
      sum_y += i16be_or_0(v, offset + kFrameOffsetY);
      frames_.push_back({uint32_t(offset), blocks[block], sum_x, sum_y});
      ++in_block;
      if (!next_frame(v, offset, offset)) break;
    }
  } catch (const std::bad_alloc&) {
    frames_.clear();
    return false;
  }
  return true;
}

namespace {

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
      const int32_t direction = frm_name(file_name, length);
      if (direction == -2) return false;
      only_direction_ = direction;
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
  if (mode == Mode::Frm && !index_frames(v, only_direction_)) return false;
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
    info.FormatEntry = only_direction_ >= 0 ? 2 + only_direction_ : 1;
    info.PageCount = pages_;
    info.HasKey = pages_ > 0;
    // Entry 0 of the built-in palette, 255 in each component, as get_palette delivers it.
    info.KeyRed = info.KeyGreen = info.KeyBlue = 252;
    uint16_t fps = 0;
    fps_ = v.get_u16be(kFrmFpsOffset, fps) && fps ? fps : kFrmDefaultFps;
    read_palette_file();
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
    const Frame& frame = frames_[size_t(page)];
    const size_t offset = frame.offset;
    if (!image_.has(offset, 4)) return -1;
    if (!claim_backed(plain_page_bytes(image_.u16be(offset + kFrameWidth), image_.u16be(offset + kFrameHeight), 1),
                      image_.remaining(offset + kFrameHeaderSize)))
      return -1;
    info.Width = image_.u16be(offset + kFrameWidth);
    info.Height = image_.u16be(offset + kFrameHeight);
    // Where the game draws the frame: bottom-centred on the object's point, moved by the
    // direction's shift and by the frame offsets of the direction so far.
    const size_t d = size_t(frame.direction);
    const int64_t x = i16be_or_0(image_, kFrmShiftX + 2 * d) + frame.sum_x - info.Width / 2;
    const int64_t y = i16be_or_0(image_, kFrmShiftY + 2 * d) + frame.sum_y - (info.Height - 1);
    info.DispX = int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    info.DispY = int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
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
      // A component above 63 is out of the format's range: the brightest, not wrapped round.
      palette[i].Red = uint8_t(std::min(rgb[0] * 255 / 63, 255));
      palette[i].Green = uint8_t(std::min(rgb[1] * 255 / 63, 255));
      palette[i].Blue = uint8_t(std::min(rgb[2] * 255 / 63, 255));
    }
    return true;
  }
  if (mode_ != Mode::Frm) return false;
  if (has_palette_file_) {
    convert_frm_entries(palette_file_, palette_entries_, palette);
    return true;
  }
  if (builtin_.empty()) return false;
  convert_frm_entries(builtin_.data(), KESTEL_PALETTE_ENTRIES, palette);
  return true;
}

bool Reader::page_group(int32_t page, PageGroup& group) const {
  if (mode_ == Mode::None || page < 0 || page >= pages_) return false;
  group = {};
  if (mode_ == Mode::Frm) group = {frames_[size_t(page)].direction, fps_};
  return true;
}

// Once for the picture, in one read, so that the palette stays what it was while the picture
// is open whatever happens to the file; only a regular file under that very name, not a link,
// so that the palette cannot be any file elsewhere.
void Reader::read_palette_file() {
  palette_entries_ = 0;
  has_palette_file_ = false;
  if (!palette_path_[0]) return;
  File file = File::open_regular_no_link(palette_path_);
  if (!file) return;
  // An empty file gives no palette, as one that does not open.
  const int64_t got = file.read(palette_file_, sizeof palette_file_);
  has_palette_file_ = got > 0;
  if (has_palette_file_) palette_entries_ = size_t(got) / 3;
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
