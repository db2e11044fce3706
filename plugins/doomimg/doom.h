// Doom engine pictures: the module state of the doomimg plug-in and the operations behind its
// exports (exports.cpp only forwards to them on one module-wide Plugin, so tests and the fuzz
// harness drive the very same code). The layouts are in doom_layout.h.
//
// None of these lumps has a signature. A picture is taken by its name (an extension other than
// .lmp refuses it), by where it lies (flats only between the archive's flat markers, in a
// folder named flats, or when the user says so) and by strict checks of its structure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "doom_layout.h"
#include "platform/bytes.h"
#include "plugin_api/kestel_plugin.h"
#include "plugins/common/nearest.h"

namespace kestel::doom {

// The format entries, in GetFormatInfo order.
enum class Kind : int32_t { Patch = 0, Flat, Screen, Palettes, LightMaps, None = -1 };

// Pictures larger than this on either side are refused.
inline constexpr int32_t kMaxSide = 4096;

using Palette = std::array<uint8_t, kPaletteBytes>;

// Red, green, blue of the key of pictures that are written or delivered in 24 bits.
inline constexpr uint8_t kWriterKey[3] = {0, 47, 47};

// What the name and the surroundings of the data say, taken in IsPicture.
struct Context {
  bool refused = false;       // an extension other than .lmp
  bool loose_lmp = false;     // a file of its own ending in .lmp (an empty picture may be one)
  bool flat = false;          // between flat markers, in a flats folder, or said to be a flat
  bool playpal = false;       // named PLAYPAL
  bool colormap = false;      // named COLORMAP
  bool level_lump = false;    // named as a part of a level: never a raw screen
};

// Where a column's reader stands: the post at pos (a column end when done).
struct Cursor {
  uint32_t pos = 0;
  int32_t top = 0;
  int32_t length = 0;
  bool done = true;
};

struct Plugin {
  const HostServices* services = nullptr;
  const PictureSource* source = nullptr;  // between SetPictureSource calls only

  // Recorded by IsPicture for the OpenPicture that follows.
  Context context;
  Palette palette{};        // the archive's, the one beside the file, or the built-in one
  bool palette_known = false;  // palette holds it; else OpenPicture looks beside palette_file
  std::string palette_file;

  // The current picture.
  uint8_t* image = nullptr;
  int32_t length = 0;
  Kind kind = Kind::None;
  int32_t pages = 0;
  int32_t bits = 8;
  int32_t key_index = -1;   // the patch's transparent index, -1 for none or 24-bit rows

  // The current page.
  bool page_open = false;
  int32_t page = 0;
  int32_t row = 0;
  int32_t width = 0, height = 0;
  std::vector<Cursor> columns;

  NearestColour nearest;    // the writer's, over all 256 entries
};

inline ByteView image_view(const Plugin& p) { return ByteView(p.image, p.image && p.length > 0 ? size_t(p.length) : 0); }

// The built-in palette: the first of Freedoom's PLAYPAL (see README.md).
extern const uint8_t builtin_palette[kPaletteBytes];

// Whether a column-based picture's header, column table and every post are well formed:
// columns inside the data in increasing order without overlapping, posts inside the picture's
// height, each column ended. used (when given) marks every index a post shows.
bool patch_well_formed(ByteView v, std::array<bool, 256>* used = nullptr);

// What the data is under the context; Kind::None when it is nothing this plug-in reads. An
// empty picture (eight zero bytes) is a patch or a flat of no pages.
Kind classify(ByteView v, const Context& context, bool* empty = nullptr);

// Reading side.
int32_t SetPictureSource(Plugin& p, const PictureSource* source);
int32_t IsPicture(Plugin& p, const char* file_name, const uint8_t* data, int32_t size);
int32_t OpenPicture(Plugin& p, uint8_t* data, int32_t size, PictureInfo* info);
int32_t OpenPage(Plugin& p, int32_t page, PageInfo* info);
int32_t GetLine(Plugin& p, void* line, int32_t width);
int32_t GetPalette(const Plugin& p, PaletteEntry* palette);
int32_t GetFormatInfo(int32_t entry, FormatInfo* info);

// Writing side: a new picture is the empty one (entry 0 a patch, 1 a flat where the
// surroundings say flat); CreatePage gives the empty picture its page, DeletePage takes it.
int32_t CreatePicture(Plugin& p, int32_t entry, uint8_t* position);
int32_t CreatePage(Plugin& p, int32_t page, const uint8_t* const* rows, const PageInfo* info);
int32_t DeletePage(Plugin& p, int32_t page);

}  // namespace kestel::doom
