// Reader for Fallout pictures: RIX (one 8-bit page with its own palette) and FRM (a sequence of
// 8-bit frames whose palette is a file beside it or, failing that, the built-in palette).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fallout_layout.h"
#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"

namespace kestel::fallout {

constexpr size_t kMaxPalettePath = 260;

enum class Mode { None, Rix, Frm };

struct FrmPicture;  // the frames of an FRM taken apart, for the writer

class Reader {
 public:
  // A view shorter than 768 bytes counts as no built-in palette.
  explicit Reader(ByteView builtin_palette);

  // RIX by its signature; FRM by version 3 or 4 and a file name ending in "frm" (any case),
  // which also names the palette file: the same name ending in "pal".
  bool is_picture(const char* file_name, const uint8_t* data, int32_t size);
  bool open_picture(const uint8_t* data, int32_t size, PictureInfo& info);
  // -1 for pages outside the picture and for frames too short to hold their size.
  int32_t open_page(int32_t page, PageInfo& info);
  // Copies the next width indices; bytes past the end of the image keep what the caller put.
  bool get_line(uint8_t* line, int32_t width);
  // Fills the palette: false, leaving it untouched, when there is none to give.
  bool get_palette(PaletteEntry* palette) const;
  // FRM: the page's direction and the header's speed; RIX: group 0 at no speed.
  bool page_group(int32_t page, PageGroup& group) const;

  // Writing FRM pictures (writer.cpp), through the host's services for the file image. Every
  // edit lays the whole picture out anew from its frames, each placed by its displacement:
  // the first frame of a direction by the direction's shift, each further one by its offset
  // from the one before, so that the game draws every frame where its displacement says.
  void set_services(const HostServices* services) { services_ = services; }
  // Entry 1: an FRM of one direction; entries 2 to 7: the one direction of .fr0 to .fr5.
  bool create_picture(int32_t entry, uint8_t* position);
  // rows: blue, green, red; the key colour becomes index 0 (transparent), every other colour
  // the nearest entry of the picture's palette (never 0).
  bool create_page(int32_t page, const uint8_t* const* rows, const PageInfo& info);
  // The image's new length; the old one when nothing was deleted.
  int32_t delete_page(int32_t page);
  // The number of directions (1 or 6; 1 for a file of one direction) and the frames per
  // second (0: the game's 10) of the open FRM.
  bool set_groups(int32_t groups, int32_t fps);
  // Why the last edit was refused ("" when it was not).
  const char* refusal() const { return refusal_; }

  // Empty when the picture's name is too long for a palette path: the built-in palette serves.
  const char* palette_path() const { return palette_path_; }

 private:
  bool index_frames(const ByteView& v, int32_t only);
  void read_palette_file();

  bool take_apart(FrmPicture& picture);
  bool put_together(const FrmPicture& picture);
  bool refuse(const char* why);

  const HostServices* services_ = nullptr;
  char refusal_[128] = {};
  ByteView builtin_;
  char palette_path_[kMaxPalettePath + 1] = {};
  Mode mode_ = Mode::None;
  ByteView image_;
  int32_t pages_ = 0;
  // FRM: where each frame begins, its direction, and the sum of the frame offsets of its
  // direction up to and including it, found once when the picture is opened, so that a page
  // is found and placed without walking the frames before it.
  struct Frame {
    uint32_t offset = 0;
    int32_t direction = 0;
    int64_t sum_x = 0, sum_y = 0;
  };
  std::vector<Frame> frames_;
  int32_t fps_ = 0;
  // Set by is_picture for a name ending in fr0 to fr5: the file holds that direction alone.
  int32_t only_direction_ = -1;
  // The palette file's entries as they were when the picture opened (count of them).
  uint8_t palette_file_[kPaletteBytes] = {};
  size_t palette_entries_ = 0;
  bool has_palette_file_ = false;
  size_t next_ = 0;
  bool page_open_ = false;
};

bool format_info(int32_t entry, FormatInfo& info);

// How many directions an FRM's header gives blocks of frames of their own (1 to 6).
size_t direction_count(const ByteView& frm);

}  // namespace kestel::fallout
