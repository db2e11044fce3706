/*
 * Recognises Doom picture lumps and hands them to the host as rows of pixels with a palette. The
 * host may offer an archive through SetPictureSource; IsPicture then records the context and the
 * palette choice, and OpenPicture classifies the data again under that same context. OpenPage sets
 * up one page, and each GetLine call delivers its next row, top to bottom. Patches are checked in
 * full before any column is followed, and then read through one forward-only cursor per column.
 * The pixel data stays in the host's buffer, so that buffer must remain valid while the picture is
 * in use.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "doom.h"
#include "platform/file.h"
#include "plugins/common/claims.h"
#include "plugins/common/image.h"

namespace kestel::doom {

namespace {

// Folds ASCII letters only, so names compare the same under every locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Takes a length for a because callers pass pieces of a longer name, such as a stem without its
// extension; b must end in a zero.
bool same_text(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The lumps of a level, whatever their size.
constexpr const char* kLevelLumps[] = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES",
                                       "SECTORS", "REJECT", "BLOCKMAP", "BEHAVIOR", "SCRIPTS", "TEXTMAP", "ZNODES",
                                       "DIALOGUE", "ENDMAP", "LEAFS", "LIGHTS", "MACROS"};

// Asks for at least one character before the suffix, so a bare "_START" is no marker and callers
// may look at name[0].
bool marker(const char* name, const char* suffix) {
  const size_t n = std::strlen(name), s = std::strlen(suffix);
  return n > s && same_text(name + n - s, s, suffix);
}

// Whether the member lies between flat markers: the nearest section marker before it decides.
// F1_START and its kind nest inside F_START and are passed over.
bool between_flat_markers(const PictureSource& source) {
  // A negative Member means the data is a file of its own, which has no neighbours to search.
  if (!source.MemberNames || source.Member < 0 || source.Member >= source.MemberCount) return false;
  for (int32_t i = source.Member - 1; i >= 0; --i) {
    const char* name = source.MemberNames[i];
    if (!name) continue;
    const bool start = marker(name, "_START"), end = marker(name, "_END");
    if (!start && !end) continue;
    const size_t n = std::strlen(name);
    if (same_text(name, n, "F_START") || same_text(name, n, "FF_START")) return true;
    if (same_text(name, n, "F_END") || same_text(name, n, "FF_END")) return false;
    // A section of another kind, such as P_START or S_END, settles that the member is no flat.
    // F1_START and F1_END begin with f, so the search goes on to the F_START or F_END before them.
    if (lower(name[0]) != 'f') return false;
  }
  return false;
}

// Splits the name into folder, stem and extension, then sets the flags classify() chooses by. Null
// names count as empty, and a null source means a loose file.
Context context_of(const char* file_name, const PictureSource* source) {
  Context c;
  const char* name = file_name ? file_name : "";
  const size_t length = std::strlen(name);
  size_t base = length;
  while (base > 0 && !is_separator(name[base - 1])) --base;
  const char* leaf = name + base;
  const size_t leaf_length = length - base;
  const char* dot = static_cast<const char*>(std::memchr(leaf, '.', leaf_length));
  const char* last_dot = dot;
  // Ends on the last dot, so "a.b.lmp" has the stem "a.b" and the extension "lmp".
  while (dot) {
    last_dot = dot;
    dot = static_cast<const char*>(std::memchr(dot + 1, '.', size_t(leaf + leaf_length - dot - 1)));
  }
  size_t stem = leaf_length;
  const bool member = source && source->Member >= 0;
  if (last_dot) {
    stem = size_t(last_dot - leaf);
    // Refusal returns at once with the other flags still false; classify() looks at it first. A
    // name without a dot is not refused, as lumps in an archive usually have none.
    if (!same_text(last_dot + 1, leaf_length - stem - 1, "lmp")) {
      c.refused = true;
      return c;
    }
    // Only a file of its own counts; eight zero bytes inside an archive are not taken for an empty
    // patch on their name alone.
    c.loose_lmp = !member;
  }
  c.playpal = same_text(leaf, stem, "PLAYPAL");
  c.colormap = same_text(leaf, stem, "COLORMAP");
  for (const char* lump : kLevelLumps)
    if (same_text(leaf, stem, lump)) c.level_lump = true;
  // The folder the file or member lies in.
  size_t folder_end = base ? base - 1 : 0, folder = folder_end;
  while (folder > 0 && !is_separator(name[folder - 1])) --folder;
  // For "wad/flats/FLOOR.lmp" base is 10, folder_end 9 and folder 4, so the five characters
  // "flats" are compared. Only the innermost folder counts.
  const bool in_flats = base > 0 && same_text(name + folder, folder_end - folder, "flats");
  const bool said = source && source->Kind && same_text(source->Kind, std::strlen(source->Kind), "flat");
  c.flat = in_flats || said || (source && between_flat_markers(*source));
  return c;
}

bool is_flat_size(size_t size) {
  for (size_t side : kFlatSides)
    if (size == side * side) return true;
  return false;
}

// Gives 64 for 4096 bytes, 128 for 16384 and 256 for 65536; 0 for other sizes, which classify()
// has already turned away unless the flat is empty.
int32_t flat_side(size_t size) {
  for (size_t side : kFlatSides)
    if (size == side * side) return int32_t(side);
  return 0;
}

// Longer input is fine: only the first 768 bytes are taken, which is the first palette of a
// PLAYPAL. Shorter input leaves the palette untouched.
bool copy_palette(ByteView bytes, Palette& palette) {
  if (bytes.size() < kPaletteBytes) return false;
  std::memcpy(palette.data(), bytes.data(), kPaletteBytes);
  return true;
}

// The last PLAYPAL among the archive's members, as the engine takes it.
bool archive_palette(const PictureSource& source, Palette& palette) {
  if (!source.MemberNames || !source.ReadMember) return false;
  for (int32_t i = source.MemberCount - 1; i >= 0; --i) {
    const char* name = source.MemberNames[i];
    if (!name || !same_text(name, std::strlen(name), "PLAYPAL")) continue;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    // A last PLAYPAL that cannot be read ends the search; an earlier one is not tried in its
    // place.
    if (!source.ReadMember(source.Context, i, &data, &size) || !data || size <= 0) return false;
    // Copies the colours now, so nothing depends on how long the host keeps the member's data.
    return copy_palette(ByteView(data, size_t(size)), palette);
  }
  return false;
}

// A palette file beside the picture: NAME.pal, then the PLAYPAL lump as a file.
bool palette_beside(const char* file_name, Palette& palette) {
  if (!file_name || !*file_name) return false;
  const std::string name(file_name);
  size_t base = name.size();
  while (base > 0 && !is_separator(name[base - 1])) --base;
  const std::string folder = name.substr(0, base);
  std::string stem = name.substr(base);
  // Cuts at the last dot of the leaf alone, so a dot in a folder name does no harm: "a.b/PIC.lmp"
  // looks for "a.b/PIC.pal".
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  // The first candidate that maps and holds 768 bytes wins. Both spellings are tried because file
  // names may be case-sensitive.
  for (const std::string& candidate : {stem + ".pal", std::string("PLAYPAL.lmp"), std::string("playpal.lmp"),
                                       std::string("PLAYPAL"), std::string("playpal")}) {
    const MappedFile file = MappedFile::map(folder + candidate);
    if (file && copy_palette(file.view(), palette)) return true;
  }
  return false;
}

// The archive's palette is read while the host offers it, in IsPicture; files beside the
// picture only when it is opened, so that a host that merely asks whether a file is a picture
// makes the plug-in open nothing.
void choose_palette(Plugin& p, const char* file_name) {
  p.palette_file.clear();
  p.palette_known = p.source && p.source->Member >= 0 && archive_palette(*p.source, p.palette);
  // An archive member without a usable PLAYPAL leaves palette_file empty, which sends
  // settle_palette() straight to the built-in palette.
  if (!p.palette_known && !(p.source && p.source->Member >= 0) && file_name) p.palette_file = file_name;
}

// Marks the palette as known whichever way it was found, so opening the same picture again does
// not search the disk again.
void settle_palette(Plugin& p) {
  if (p.palette_known) return;
  if (p.palette_file.empty() || !palette_beside(p.palette_file.c_str(), p.palette))
    std::memcpy(p.palette.data(), builtin_palette, kPaletteBytes);
  p.palette_known = true;
}

bool empty_picture(ByteView v) {
  if (v.size() != kColumnTable) return false;
  for (size_t i = 0; i < v.size(); ++i)
    if (v.u8(i)) return false;
  return true;
}

// The highest index that no post shows and whose colour no lower index has, so that a host
// filling with its colour finds that very index; -1 when the picture uses them all.
int32_t free_key(const Palette& palette, const std::array<bool, 256>& used) {
  // Runs in the palette of the moment, so settle_palette() must come first. If 255 is unused but
  // has the colour of 247, it is passed over and the search goes down to 254.
  for (int32_t k = 255; k >= 0; --k) {
    if (used[size_t(k)]) continue;
    bool first = true;
    for (int32_t j = 0; j < k && first; ++j)
      first = std::memcmp(&palette[size_t(3 * j)], &palette[size_t(3 * k)], 3) != 0;
    if (first) return k;
  }
  // Also reached when each unused index repeats the colour of a lower one.
  return -1;
}

// Reads the post at pos of a column whose previous post began at top.
void read_post(ByteView v, Cursor& c, size_t pos, int32_t previous_top) {
  // Sets done first, so a column end, a cut header or pixels reaching past the data all leave the
  // cursor finished and GetLine reads nothing through it.
  c.pos = uint32_t(pos);
  c.done = true;
  uint8_t td;
  if (!v.get_u8(pos, td) || td == kColumnEnd || !v.has(pos, kPostHeader)) return;
  c.length = v.u8(pos + 1);
  // A column's first post is read with previous_top -1, so its top is absolute. After a post at
  // 254, a top byte of 254 means row 508.
  c.top = td <= previous_top ? previous_top + td : td;
  c.done = !v.has(pos + kPostHeader, size_t(c.length));
}

}  // namespace

bool patch_well_formed(ByteView v, std::array<bool, 256>* used) {
  if (!v.has(0, kColumnTable)) return false;
  const int32_t width = v.u16le(kWidthOffset), height = v.u16le(kHeightOffset);
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  // The first place a column may start: a picture 64 wide has its table end at 8 + 4 * 64 = 264,
  // and a smaller offset is refused.
  const size_t table_end = kColumnTable + kColumnOffsetSize * size_t(width);
  if (!v.has(0, table_end)) return false;
  // Columns begin in order, each after the end of the one before or on the very same posts,
  // so the walk reads every byte at most once.
  size_t previous_start = 0, previous_end = table_end;
  for (int32_t x = 0; x < width; ++x) {
    const size_t start = v.u32le(kColumnTable + kColumnOffsetSize * size_t(x));
    // Neighbouring columns may share posts; these were checked, and their indices marked, when the
    // first of them was walked.
    if (x > 0 && start == previous_start) continue;
    if (start < previous_end || start >= v.size()) return false;
    size_t pos = start;
    int32_t top = -1, end_row = 0;
    for (;;) {
      if (!v.has(pos, 1)) return false;
      const uint8_t td = v.u8(pos);
      if (td == kColumnEnd) break;
      if (!v.has(pos, kPostHeader)) return false;
      const int32_t length = v.u8(pos + 1);
      const int32_t post_top = td <= top ? top + td : td;
      // Posts must go down the column without overlapping, which lets GetLine move its cursor
      // forwards only. Empty posts pass too and serve as steps to rows beyond 254.
      if (post_top < end_row || post_top + length > height) return false;
      if (!v.has(pos + kPostHeader, size_t(length) + kPostTrailer)) return false;
      if (used)
        for (int32_t i = 0; i < length; ++i) (*used)[v.u8(pos + kPostHeader + size_t(i))] = true;
      top = post_top;
      end_row = post_top + length;
      // Moves at least four bytes on even for an empty post, so the walk ends.
      pos += kPostHeader + size_t(length) + kPostTrailer;
    }
    previous_start = start;
    previous_end = pos + 1;
  }
  return true;
}

// The order decides: what the name or place says comes before structure, since the bytes have no
// signature. Data said to be a flat is never tried as a patch.
Kind classify(ByteView v, const Context& context, bool* empty) {
  if (empty) *empty = false;
  if (context.refused) return Kind::None;
  if ((context.loose_lmp || context.flat) && empty_picture(v)) {
    if (empty) *empty = true;
    return context.flat ? Kind::Flat : Kind::Patch;
  }
  if (context.playpal) {
    // The count must be at least 1 because zero bytes also divide evenly. Fourteen palettes take
    // 14 * 768 = 10752 bytes.
    const size_t n = v.size() / kPaletteBytes;
    return v.size() % kPaletteBytes == 0 && n >= 1 && n <= kMaxTablePages ? Kind::Palettes : Kind::None;
  }
  if (context.colormap) {
    const size_t n = v.size() / kLightMapBytes;
    return v.size() % kLightMapBytes == 0 && n >= 1 && n <= kMaxTablePages ? Kind::LightMaps : Kind::None;
  }
  if (context.flat) return is_flat_size(v.size()) ? Kind::Flat : Kind::None;
  if (patch_well_formed(v)) return Kind::Patch;
  // Tried last, because 64000 bytes prove little: a patch of that very size is recognised above.
  if (v.size() == kScreenBytes && !context.level_lump) return Kind::Screen;
  return Kind::None;
}

int32_t SetPictureSource(Plugin& p, const PictureSource* source) {
  // A record from a host built with fewer fields than ours is not read.
  p.source = source && source->Size >= int32_t(sizeof(PictureSource)) ? source : nullptr;
  return 1;
}

int32_t IsPicture(Plugin& p, const char* file_name, const uint8_t* data, int32_t size) {
  const Context context = context_of(file_name, p.source);
  // Data that is turned away leaves the context and palette choice of the last accepted picture as
  // they were.
  if (classify(image_of(data, size), context) == Kind::None) return 0;
  p.context = context;
  choose_palette(p, file_name);
  return 1;
}

int32_t OpenPicture(Plugin& p, uint8_t* data, int32_t size, PictureInfo* info) {
  // A picture that does not open leaves none open.
  p.kind = Kind::None;
  p.pages = 0;
  p.page_open = false;
  if (!info) return 0;
  const ByteView v = image_of(data, size);
  bool empty = false;
  const Kind kind = classify(v, p.context, &empty);
  if (kind == Kind::None) return 0;
  // Has to come before free_key() below, which compares palette colours.
  settle_palette(p);
  p.image = data;
  p.length = size;
  p.kind = kind;
  p.bits = 8;
  p.key_index = -1;
  info->FormatEntry = int32_t(kind);
  info->HasKey = 0;
  switch (kind) {
    case Kind::Patch:
    case Kind::Flat:
    case Kind::Screen: p.pages = empty ? 0 : 1; break;
    case Kind::Palettes: p.pages = int32_t(v.size() / kPaletteBytes); break;
    case Kind::LightMaps: p.pages = int32_t(v.size() / kLightMapBytes); break;
    case Kind::None: break;
  }
  if (kind == Kind::Patch && !p.pages) {
    // The empty picture's key is for the page a writer gives it: the colour Doom tools take
    // as transparent, which no entry of the usual palettes has.
    info->HasKey = 1;
    info->KeyRed = kWriterKey[0];
    info->KeyGreen = kWriterKey[1];
    info->KeyBlue = kWriterKey[2];
  } else if (kind == Kind::Patch) {
    std::array<bool, 256> used{};
    // The result needs no check, since classify() accepted the same bytes; this second walk only
    // collects the indices shown.
    patch_well_formed(v, &used);
    p.key_index = free_key(p.palette, used);
    info->HasKey = 1;
    if (p.key_index >= 0) {
      info->KeyRed = p.palette[size_t(3 * p.key_index)];
      info->KeyGreen = p.palette[size_t(3 * p.key_index + 1)];
      info->KeyBlue = p.palette[size_t(3 * p.key_index + 2)];
    } else {
      // Every index shows: true-colour rows, the skipped pixels left as the host filled them.
      p.bits = 24;
      info->KeyRed = kWriterKey[0];
      info->KeyGreen = kWriterKey[1];
      info->KeyBlue = kWriterKey[2];
    }
  }
  // An empty picture opens with no pages, the state CreatePage requires.
  info->PageCount = p.pages;
  info->Bits = p.bits;
  return 1;
}

// Returns 0 for success and -1 for failure, unlike the other calls here. A failed call leaves no
// page open.
int32_t OpenPage(Plugin& p, int32_t page, PageInfo* info) {
  p.page_open = false;
  if (!info || p.kind == Kind::None || page < 0 || page >= p.pages) return -1;
  const ByteView v = image_view(p);
  int32_t width = kTableSide, height = kTableSide;
  switch (p.kind) {
    case Kind::Patch: {
      width = v.u16le(kWidthOffset);
      height = v.u16le(kHeightOffset);
      // A column claims at most 127 rows for each byte behind the header, the most that the
      // other plug-ins' run-length pages claim, so a small lump cannot ask for a huge bitmap.
      if (!claim_backed(uint64_t(width) * ((uint64_t(height) + 126) / 127), v.remaining(kColumnTable))) return -1;
      try {
        p.columns.assign(size_t(width), Cursor{});
      } catch (const std::bad_alloc&) {
        return -1;
      }
      for (int32_t x = 0; x < width; ++x)
        read_post(v, p.columns[size_t(x)], v.u32le(kColumnTable + kColumnOffsetSize * size_t(x)), -1);
      // The lump stores how far the origin lies inside the picture, the host wants the picture's
      // place, hence the sign; the writer negates it back. Widening first keeps -32768 from
      // overflowing.
      info->DispX = -int32_t(v.i16le(kLeftOffset));
      info->DispY = -int32_t(v.i16le(kTopOffset));
      break;
    }
    case Kind::Flat: width = height = flat_side(v.size()); break;
    case Kind::Screen:
      width = kScreenWidth;
      height = kScreenHeight;
      break;
    case Kind::Palettes:
    case Kind::LightMaps:
    case Kind::None: break;
  }
  info->Width = width;
  info->Height = height;
  p.width = width;
  p.height = height;
  p.page = page;
  p.row = 0;
  p.page_open = true;
  return 0;
}

int32_t GetLine(Plugin& p, void* line, int32_t width) {
  // A null line is allowed with a width of 0, which skips a row.
  if (!p.page_open || width < 0 || (!line && width > 0) || p.row >= p.height) return 0;
  const ByteView v = image_view(p);
  uint8_t* out = static_cast<uint8_t*>(line);
  // Width counts pixels, not bytes: 24-bit rows need three bytes for each. Pixels beyond the page
  // are left as the host had them.
  const int32_t n = std::min(width, p.width);
  const int32_t y = p.row++;
  switch (p.kind) {
    case Kind::Patch:
      for (int32_t x = 0; x < n; ++x) {
        Cursor& c = p.columns[size_t(x)];
        while (!c.done && c.top + c.length <= y) read_post(v, c, c.pos + kPostHeader + size_t(c.length) + kPostTrailer, c.top);
        // Gaps between posts are not written, so the host must fill the line with the key colour
        // beforehand.
        if (c.done || c.top > y) continue;
        // For a post at row 3 with 4 pixels, row 5 takes the byte at pos + 3 + 2.
        const uint8_t index = v.u8(c.pos + kPostHeader + size_t(y - c.top));
        if (p.bits == 8) {
          out[x] = index;
        } else {
          const uint8_t* rgb = &p.palette[size_t(3 * index)];
          // The palette holds red, green, blue; 24-bit rows go out as blue, green, red, the order
          // the writer reads.
          out[3 * x] = rgb[2];
          out[3 * x + 1] = rgb[1];
          out[3 * x + 2] = rgb[0];
        }
      }
      break;
    case Kind::Flat:
    case Kind::Screen: {
      const size_t start = size_t(y) * size_t(p.width);
      const size_t have = std::min(size_t(n), v.remaining(start));
      if (have) std::memcpy(out, v.data() + start, have);
      break;
    }
    case Kind::Palettes:
      // A swatch of all 256 indices: row 2, column 3 shows index 35. The colours come from
      // GetPalette.
      for (int32_t x = 0; x < n; ++x) out[x] = uint8_t(y * kTableSide + x);
      break;
    case Kind::LightMaps: {
      const ByteView map = v.sub(size_t(p.page) * kLightMapBytes, kLightMapBytes);
      for (int32_t x = 0; x < n; ++x) {
        const size_t i = size_t(y * kTableSide + x);
        if (i < map.size()) out[x] = map.u8(i);
      }
      break;
    }
    case Kind::None: return 0;
  }
  return 1;
}

int32_t GetPalette(const Plugin& p, PaletteEntry* palette) {
  if (!palette || p.kind == Kind::None) return 0;
  const uint8_t* rgb = p.palette.data();
  if (p.kind == Kind::Palettes) {
    const ByteView v = image_view(p);
    // Each page of a PLAYPAL is shown in its own colours; with no page open the first palette
    // answers.
    const size_t at = size_t(p.page_open ? p.page : 0) * kPaletteBytes;
    if (!v.has(at, kPaletteBytes)) return 0;
    rgb = v.data() + at;
  }
  for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i, rgb += 3) {
    palette[i].Red = rgb[0];
    palette[i].Green = rgb[1];
    palette[i].Blue = rgb[2];
  }
  return 1;
}

int32_t GetFormatInfo(int32_t entry, FormatInfo* info) {
  struct Entry {
    const char* format;
    const char* type;
  };
  // Must stay in the order of Kind, whose value OpenPicture reports as FormatEntry.
  static constexpr Entry kEntries[] = {{"Doom picture", "Patch"},
                                       {"Doom flat", "Flat"},
                                       {"Doom screen", "Raw 320x200"},
                                       {"Doom palette", "PLAYPAL"},
                                       {"Doom light maps", "COLORMAP"}};
  if (!info || entry < 0 || entry >= int32_t(std::size(kEntries))) return 0;
  copy_text(info->GameName, sizeof info->GameName, "Doom");
  copy_text(info->FormatName, sizeof info->FormatName, kEntries[entry].format);
  copy_text(info->TypeName, sizeof info->TypeName, kEntries[entry].type);
  copy_text(info->Mask, sizeof info->Mask, "*.lmp");
  return 1;
}

}  // namespace kestel::doom
