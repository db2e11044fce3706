// Writing FRM pictures: frames added and removed through the host's file image services, the
// header and every frame offset laid out anew from the frames' displacements each time.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fallout.h"
#include "plugins/common/nearest.h"

namespace kestel::fallout {

struct FrmPicture {
  struct Frame {
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int32_t disp_x = 0, disp_y = 0;
  };
  uint32_t version = 4;
  uint16_t fps = 0, action = 0;
  int32_t directions = 1;
  std::vector<Frame> frames;
};

namespace {

bool fits_i16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// The object's point of a frame placed at its displacement: its bottom-centre pixel.
int64_t point_x(const FrmPicture::Frame& f) { return int64_t(f.disp_x) + f.width / 2; }
int64_t point_y(const FrmPicture::Frame& f) { return int64_t(f.disp_y) + f.height - 1; }

}  // namespace

bool Reader::refuse(const char* why) {
  copy_text(refusal_, sizeof refusal_, why);
  return false;
}

// The open FRM's frames with their displacements as OpenPage gives them, and the header's
// fields the writer keeps. False when a frame's pixels are not all in the file.
bool Reader::take_apart(FrmPicture& picture) {
  if (mode_ != Mode::Frm) return refuse("only FRM pictures are written");
  if (!image_.has(0, kFrmHeaderSize)) return refuse("the FRM header is cut short");
  picture.version = image_.u32be(kFrmVersionOffset);
  picture.fps = image_.u16be(kFrmFpsOffset);
  picture.action = image_.u16be(kFrmActionFrameOffset);
  picture.directions = only_direction_ >= 0 ? 1 : int32_t(direction_count(image_));
  try {
    for (int32_t page = 0; page < pages_; ++page) {
      PageInfo info{};
      if (open_page(page, info) != 0) return refuse("a frame runs past the end of the file");
      const size_t at = frames_[size_t(page)].offset + kFrameHeaderSize;
      const size_t size = size_t(info.Width) * size_t(info.Height);
      if (!image_.has(at, size)) return refuse("a frame runs past the end of the file");
      picture.frames.push_back({uint16_t(info.Width), uint16_t(info.Height),
                                std::vector<uint8_t>(image_.data() + at, image_.data() + at + size), info.DispX,
                                info.DispY});
    }
  } catch (const std::bad_alloc&) {
    return refuse("no memory for the frames");
  }
  page_open_ = false;
  return true;
}

// Lays the picture out and puts it in place of the file image's bytes, then opens it again.
// Each direction takes the same number of frames, the last one the rest; a direction without
// frames still has an offset of its own (past the frames), so that the count of directions
// stays until its frames come.
bool Reader::put_together(const FrmPicture& picture) {
  const size_t count = picture.frames.size();
  const size_t directions = size_t(std::clamp(picture.directions, 1, kFrmDirections));
  const size_t per = directions == 1 ? count : (count + directions - 1) / directions;
  if (per > UINT16_MAX) return refuse("an FRM direction holds at most 65,535 frames");
  std::vector<uint8_t> out;
  try {
    size_t size = kFrmHeaderSize;
    for (const FrmPicture::Frame& f : picture.frames) size += kFrameHeaderSize + f.pixels.size();
    if (size > size_t(INT32_MAX)) return refuse("the picture would be larger than 2 GB");
    out.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return refuse("no memory for the picture");
  }
  put_u32be(&out[kFrmVersionOffset], picture.version);
  put_u16be(&out[kFrmFpsOffset], picture.fps);
  put_u16be(&out[kFrmActionFrameOffset], picture.action);
  put_u16be(&out[kFrmFramesPerDirection], uint16_t(per));
  const size_t data_size = out.size() - kFrmHeaderSize;
  // A file of one direction keeps its shift at that direction's place, where the game looks.
  const size_t shift_base = only_direction_ >= 0 ? size_t(only_direction_) : 0;
  size_t at = kFrmHeaderSize;
  for (size_t d = 0; d < directions; ++d) {
    const size_t first = d * per, end = std::min(count, first + per);
    const uint32_t offset = first < count || d == 0 ? uint32_t(at - kFrmHeaderSize) : uint32_t(data_size + d);
    for (size_t k = directions == 1 ? 0 : d; k < (directions == 1 ? size_t(kFrmDirections) : d + 1); ++k)
      put_u32be(&out[kFrmDataOffsets + 4 * k], offset);
    for (size_t i = first; i < end; ++i) {
      const FrmPicture::Frame& f = picture.frames[i];
      int64_t step_x = 0, step_y = 0;
      if (i == first) {
        if (!fits_i16(point_x(f)) || !fits_i16(point_y(f)))
          return refuse("a direction's first frame lies farther from the object's point than 32,767 pixels");
        put_u16be(&out[kFrmShiftX + 2 * (d + shift_base)], uint16_t(int16_t(point_x(f))));
        put_u16be(&out[kFrmShiftY + 2 * (d + shift_base)], uint16_t(int16_t(point_y(f))));
      } else {
        step_x = point_x(f) - point_x(picture.frames[i - 1]);
        step_y = point_y(f) - point_y(picture.frames[i - 1]);
        if (!fits_i16(step_x) || !fits_i16(step_y))
          return refuse("a frame lies farther from the one before it than 32,767 pixels");
      }
      put_u16be(&out[at + kFrameWidth], f.width);
      put_u16be(&out[at + kFrameHeight], f.height);
      put_u32be(&out[at + kFrameLength], uint32_t(f.pixels.size()));
      put_u16be(&out[at + kFrameOffsetX], uint16_t(int16_t(step_x)));
      put_u16be(&out[at + kFrameOffsetY], uint16_t(int16_t(step_y)));
      if (!f.pixels.empty()) std::memcpy(&out[at + kFrameHeaderSize], f.pixels.data(), f.pixels.size());
      at += kFrameHeaderSize + f.pixels.size();
    }
  }
  put_u32be(&out[kFrmDataSize], uint32_t(data_size));

  // The host lends OpenPicture's image writable; the reader only keeps a view of it.
  uint8_t* image = const_cast<uint8_t*>(image_.data());
  const size_t old_size = image_.size();
  if (out.size() > old_size) {
    int32_t length = 0;
    image = services_->InsertBytes(image + old_size, out.data() + old_size, int32_t(out.size() - old_size), &length);
    if (!image) return refuse("the file image cannot grow");
  } else if (out.size() < old_size) {
    if (services_->RemoveBytes(image + out.size(), int32_t(old_size - out.size())) < 0)
      return refuse("the file image cannot shrink");
  }
  std::memcpy(image, out.data(), std::min(out.size(), old_size));
  const int32_t only = only_direction_;
  PictureInfo info{};
  const bool opened = open_picture(image, int32_t(out.size()), info);
  only_direction_ = only;
  return opened || refuse("the written picture does not open");
}

bool Reader::create_picture(int32_t entry, uint8_t* position) {
  refusal_[0] = 0;
  if (!services_ || entry < 1 || entry > 1 + kFrmDirections) return false;
  uint8_t header[kFrmHeaderSize] = {};
  put_u32be(header + kFrmVersionOffset, 4);
  int32_t length = 0;
  if (!services_->InsertBytes(position, header, int32_t(sizeof header), &length)) return false;
  // The image may have moved: nothing is open until the host opens the new picture.
  mode_ = Mode::None;
  pages_ = 0;
  frames_.clear();
  page_open_ = false;
  return true;
}

bool Reader::create_page(int32_t page, const uint8_t* const* rows, const PageInfo& info) {
  refusal_[0] = 0;
  if (!services_ || !rows) return false;
  if (info.Width < 0 || info.Height < 0 || info.Width > UINT16_MAX || info.Height > UINT16_MAX)
    return refuse("an FRM frame is at most 65,535 pixels wide and high");
  FrmPicture picture;
  if (!take_apart(picture)) return false;
  PaletteEntry palette[KESTEL_PALETTE_ENTRIES] = {};
  get_palette(palette);
  uint8_t rgb[kPaletteBytes];
  for (size_t i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
    rgb[3 * i] = palette[i].Red;
    rgb[3 * i + 1] = palette[i].Green;
    rgb[3 * i + 2] = palette[i].Blue;
  }
  const uint32_t key = uint32_t(info.KeyRed & 0xFF) << 16 | uint32_t(info.KeyGreen & 0xFF) << 8 | uint32_t(info.KeyBlue & 0xFF);
  FrmPicture::Frame frame{uint16_t(info.Width), uint16_t(info.Height), {}, info.DispX, info.DispY};
  try {
    auto nearest = std::make_unique<NearestColour>();  // its table is too large for the stack
    nearest->reset(rgb);
    frame.pixels.resize(size_t(info.Width) * size_t(info.Height));
    for (int32_t y = 0; y < info.Height; ++y) {
      const uint8_t* bgr = rows[y];
      if (!bgr) return refuse("a row is missing");
      uint8_t* out = frame.pixels.data() + size_t(y) * size_t(info.Width);
      for (int32_t x = 0; x < info.Width; ++x, bgr += 3) {
        const uint32_t colour = uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
        out[x] = colour == key ? 0 : nearest->find(colour);
      }
    }
    const size_t at = page < 0 || size_t(page) > picture.frames.size() ? picture.frames.size() : size_t(page);
    picture.frames.insert(picture.frames.begin() + ptrdiff_t(at), std::move(frame));
  } catch (const std::bad_alloc&) {
    return refuse("no memory for the frame");
  }
  return put_together(picture);
}

int32_t Reader::delete_page(int32_t page) {
  refusal_[0] = 0;
  const int32_t length = int32_t(image_.size());
  FrmPicture picture;
  if (!services_ || page < 0 || page >= pages_ || !take_apart(picture)) return length;
  picture.frames.erase(picture.frames.begin() + page);
  return put_together(picture) ? int32_t(image_.size()) : length;
}

bool Reader::set_groups(int32_t groups, int32_t fps) {
  refusal_[0] = 0;
  if (!services_) return false;
  if (groups != 1 && groups != kFrmDirections) return refuse("an FRM has 1 or 6 directions");
  if (groups != 1 && only_direction_ >= 0) return refuse("a file of one direction (.fr0 to .fr5) has one");
  if (fps < 0 || fps > UINT16_MAX) return refuse("the frames per second are 0 to 65,535");
  FrmPicture picture;
  if (!take_apart(picture)) return false;
  picture.directions = groups;
  picture.fps = uint16_t(fps);
  return put_together(picture);
}

}  // namespace kestel::fallout
