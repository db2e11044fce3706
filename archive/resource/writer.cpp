/*
 * Turns a format description and a list of members into a finished archive. The description is
 * first boiled down to a Shape of field offsets and placement rules, or refused with the first
 * reason found. From the Shape the layout fixes each position and fills the header and FAT blocks;
 * the members' bytes are then gathered and strung between those blocks as pieces. The pieces are
 * read back in memory, and only a list that comes back unchanged reaches the disk. Names move into
 * the Layout on the way, and pieces are mere views, so the layout and the data buffers must
 * outlive the save.
 */
#include "writer.h"

#include <climits>
#include <cstring>
#include <new>

#include "archive.h"
#include "files/save.h"

namespace kestel::resource {
namespace {

using archive::WriteFailure;
using archive::write_failure;

// What a writable description fixes about the archives it writes.
struct Shape {
  HeaderTemplate header;
  RecordTemplate record;
  bool big = false;
  // The records store no length of their own, so lay_out adds one more record after the last
  // member that holds only the position where the data ends.
  bool length_from_next = false;
  uint32_t scale = 1;
  int64_t align = 1;  // members (and a FAT after them) start at multiples of this
  int64_t disp = 0;
  Position header_at, fat_at;
  std::vector<uint8_t> id;
  char separator = '/';  // 0: the format has no folders
  bool name_zero = false;  // a name leaves a zero byte in its field
  std::string type;
};

// Stops at the first rule that makes writing impossible, so after false s is only partly filled
// and must not be used for a layout. The checks in the second half compare fields set in the
// first, which fixes their order.
bool read_shape(const Description& d, Shape& s, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (d.integer("Writable", 1) == 0) return fail("Writable=0: the description says it cannot be written");
  s.type = d.text("TypeName", 63, d.section());
  const std::string record = d.text("FatRecord", 259);
  if (record.empty()) return fail("there is no FatRecord, so members have no records to write");
  if (!parse_record_template(record, s.record)) return fail("the FatRecord template is invalid");
  const std::string header = d.text("Header", 259);
  if (!header.empty() && !parse_header_template(header, s.header)) return fail("the Header template is invalid");
  if (!d.big_endian(s.big)) return fail("ByteOrder is neither Little nor Big");
  const int32_t scale = d.integer("DataScale", 1);
  if (scale < 1) return fail("DataScale is below 1");
  s.scale = uint32_t(scale);
  s.disp = d.integer("DataDisp", 0);
  const int32_t align = d.integer("DataAlign", 1);
  if (align < 1) return fail("DataAlign is below 1");
  s.align = align;
  // An L field wins: when the records store lengths themselves, LengthFromNext is ignored and no
  // end record is added.
  s.length_from_next = d.integer("LengthFromNext", 0) != 0 && !s.record.length.present();

  if (!s.record.name.present()) return fail("the records have no N field: members are numbered, their names would be lost");
  // Lengths must be recoverable in one of two ways: stored outright, or as positions with an end
  // record behind them, which needs a D field to hold them.
  if (!s.record.length.present() && !(s.length_from_next && s.record.data.present()))
    return fail("the records have no L field (nor LengthFromNext with a D field): lengths could not be stored");
  if (s.record.variable) return fail("names ending at a zero byte make records of varying length, which are read only");
  if (d.count_from_first_pos()) return fail("Count=FirstPos is read only");
  // A count of -1 means the same as no entry at all; any other value would pin the archive to one
  // number of members.
  if (d.integer("Count", -1) != -1) return fail("Count fixes the number of members");
  if (s.length_from_next && d.integer("LastToEnd", 0) != 0) return fail("LastToEnd is read only");
  // Negative lengths pass as not given, while 0 already counts as a fixed length.
  if (d.integer("FatLen", -1) >= 0) return fail("FatLen fixes the FAT's length");
  if (!s.header.count.present() && !s.header.fat_len.present())
    return fail("the header has no C or FL field to hold the member count");
  if (s.header.id.present() && !id_bytes(d.text("ID", 511), s.header.id.width, s.id))
    return fail("ID leaves bytes of the I field open (?? or too few tokens): what to write there is not known");

  s.header_at = d.position("HeaderPos");
  s.fat_at = d.position("FatPos");
  const bool header_at_start = s.header_at.kind == Position::Top ||
                               (s.header_at.kind == Position::Offset && s.header_at.offset == 0);
  // Only the two ends of the file are known places for a header: the top (also written as offset
  // 0) and the bottom. A description without header bytes skips this test.
  if (s.header.size > 0 && !header_at_start && s.header_at.kind != Position::Bottom)
    return fail("HeaderPos is an offset other than 0: what lies before the header is not known");
  if (s.fat_at.kind == Position::Offset) return fail("FatPos is a fixed offset: what lies around the FAT is not known");
  // Without a FatPos the FAT can go anywhere as long as the header says where. lay_out then puts
  // it after the data, as it does for Bottom.
  if (s.fat_at.kind == Position::None && !s.header.fat_pos.present())
    return fail("the FAT has no FatPos and the header no FP field");
  // An offset of 0 moves no cursor, so whatever follows at the top cursor would lie on the header.
  const bool header_at_zero = s.header.size > 0 && s.header_at.kind == Position::Offset;
  if (header_at_zero && s.fat_at.kind == Position::Top) return fail("HeaderPos=0 and FatPos=Top put the FAT on the header");
  if (header_at_zero && !s.record.data.present())
    return fail("members without a D field start at the top cursor, which HeaderPos=0 leaves on the header");
  if (!s.record.data.present() && s.disp != 0)
    return fail("DataDisp moves members without a D field away from where they lie");
  if (!s.record.data.present() && s.align > 1) return fail("DataAlign needs a D field: members without one lie back to back");

  const std::string separator = d.text("Separator", 1, "/");
  // An empty separator becomes 0, which makes lay_out refuse a name with a '/' instead of
  // converting it.
  s.separator = separator.empty() ? 0 : separator[0];
  s.name_zero = d.integer("NameZero", 0) != 0;
  return true;
}

// The largest value the field can hold: one byte gives 255, two give 65535. Four bytes or more are
// answered apart, because shifting a 32-bit value by 32 is undefined.
uint32_t field_max(Field f) {
  const int32_t n = std::min<int32_t>(f.width, 4);
  return n >= 4 ? UINT32_MAX : (uint32_t(1) << (8 * n)) - 1;
}

// Rounds up to a multiple of unit, which must be at least 1. Powers of two need only a mask: 5000
// at 2048 becomes 7047 and is cut to 6144. Others divide: 25 at 12 becomes 36 / 12 * 12 = 36. A
// position already on a multiple stays.
int64_t align_up(int64_t at, int64_t unit) {
  if ((unit & (unit - 1)) == 0) return (at + unit - 1) & ~(unit - 1);
  return (at + unit - 1) / unit * unit;
}

// Stores v byte by byte, whatever the machine's own order: 0x1234 in two bytes becomes 12 34 when
// big and 34 12 when little. Bits that do not fit are dropped silently, so callers compare against
// field_max first.
void put_field(uint8_t* block, Field f, uint32_t v, bool big) {
  const int32_t n = std::min<int32_t>(f.width, 4);
  for (int32_t k = 0; k < n; ++k) block[f.offset + k] = uint8_t(v >> (8 * (big ? n - 1 - k : k)));
}

}  // namespace

// Runs the same checks that lay_out starts with and throws the Shape away. True speaks for the
// description alone; a given list of members can still fail on its names, lengths or total size.
bool writable(const Description& d, std::string* why) {
  Shape s;
  return read_shape(d, s, why);
}

// Needs one length for each name, in the same order. First the counts and names are checked, then
// a cursor walks the file to place everything, and last the header and FAT are filled in from the
// positions found. After a failure out may be half filled.
WriteFailure lay_out(const Description& d, NameList names, const std::vector<uint32_t>& lengths, Layout& out) {
  Shape s;
  std::string why;
  if (!read_shape(d, s, &why)) return write_failure(ARC_WRITE_NOT_WRITABLE, s.type + " cannot be written: " + why);
  const int64_t members = int64_t(names.size());
  // Three members with LengthFromNext take four records. The header's count and the FAT length
  // both include the fourth.
  const int64_t count = members + (s.length_from_next ? 1 : 0);
  const int64_t rec = s.record.size, fat_len = rec * count;
  // Checked in 64 bits before anything is allocated. A one-byte count field stops at 255 records,
  // which leaves 254 members when an end record is needed.
  const bool too_many = count > INT32_MAX || fat_len > INT32_MAX ||
                        (s.header.count.present() && count > int64_t(std::min<uint32_t>(field_max(s.header.count), INT32_MAX - 1u))) ||
                        (s.header.fat_len.present() && fat_len > int64_t(field_max(s.header.fat_len)));
  if (too_many) return write_failure(ARC_WRITE_TOO_BIG, std::to_string(members) + " members are more than " + s.type + " can count");

  try {
    out = Layout{};
    out.positions.reserve(names.size());
    // A 13-byte name field holds 13 bytes, or 12 with NameZero. The second bound leaves room for a
    // closing zero in a name of ARC_ITEM_NAME_SIZE bytes, whatever the field's width.
    const size_t name_limit =
        size_t(std::min<int32_t>(s.record.name.width - (s.name_zero ? 1 : 0), ARC_ITEM_NAME_SIZE - 1));
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string_view name = names[i];
      if (name.empty()) return write_failure(ARC_WRITE_BAD_NAME, "member " + std::to_string(i + 1) + " has no name");
      if (name.find('/') != std::string_view::npos) {
        if (!s.separator)
          return write_failure(ARC_WRITE_BAD_NAME, std::string(name) + ": " + s.type + " has no folders, so a name cannot hold a '/'");
        // Changes the block that name views, so name shows the new separators as well. Swapping
        // one byte for one byte keeps the ends of all names valid.
        char* c = names.bytes(i);
        for (size_t k = 0; k < name.size(); ++k)
          if (c[k] == '/') c[k] = s.separator;
      }
      if (name.size() > name_limit)
        return write_failure(ARC_WRITE_NAME_TOO_LONG, std::string(name) + ": longer than the " + std::to_string(name_limit) +
                                                          " bytes " + s.type + " names hold");
      if (s.record.length.present() && lengths[i] > field_max(s.record.length))
        return write_failure(ARC_WRITE_TOO_BIG, std::string(name) + ": " + std::to_string(lengths[i]) + " bytes are more than " +
                                                    s.type + "'s length field holds");
    }
    // Views taken from names end here; everything below must read out.names.
    out.names = std::move(names);

    // The file: [header at the start] [FAT at Top] data [FAT after the data or at Bottom] [header at Bottom].
    const int64_t header_len = s.header.size;
    const bool header_at_end = s.header_at.kind == Position::Bottom;
    // The cursor of the whole layout: each block placed moves it on, and at the end it is the size
    // of the archive.
    int64_t pos = header_at_end ? 0 : header_len;
    const int64_t header_pos = header_at_end ? -1 : 0;
    int64_t fat_pos = -1;
    if (s.fat_at.kind == Position::Top) {
      fat_pos = pos;
      pos += fat_len;
    }
    // A D field holds (position - DataDisp) / DataScale, so positions keep to that grid.
    auto stored = [&](int64_t& at, uint32_t& value) {
      // The stored value is unsigned, so a position before DataDisp cannot be expressed.
      if (at < s.disp) return false;
      // Moves the caller's cursor too, so the member really lies where the field will say. With
      // DataDisp 100 and DataScale 2048, position 3000 is 2900 past the start, rounds up to 4096
      // and becomes 4196, stored as 2.
      if (s.scale > 1) at = s.disp + (at - s.disp + s.scale - 1) / s.scale * s.scale;
      const int64_t v = s.scale > 1 ? (at - s.disp) / s.scale : at - s.disp;
      value = uint32_t(v);
      return v <= int64_t(field_max(s.record.data));
    };
    std::vector<uint32_t> stored_positions(size_t(count), 0);
    for (size_t i = 0; i < size_t(count); ++i) {
      // Runs only with LengthFromNext, whose count is one higher than the members. The end of the
      // data goes through the same rounding as a member's start, but gets no entry in
      // out.positions.
      const bool end_record = int64_t(i) == members;
      if (s.align > 1) pos = align_up(pos, s.align);
      if (s.record.data.present() && !stored(pos, stored_positions[i]))
        return write_failure(ARC_WRITE_TOO_BIG, (end_record ? std::string("the end of the data") : std::string(out.names[i])) +
                                                    ": its position is beyond what " + s.type + "'s position field holds");
      if (end_record) break;
      out.positions.push_back(size_t(pos));
      pos += lengths[i];
      // Leaving early loses nothing: the cursor only grows from here, so the size check after the
      // loop is sure to refuse the archive.
      if (pos > INT32_MAX) break;
    }
    // Covers Bottom as well as a FAT placed by the header's FP field. Here the cursor stands
    // behind the last member, and the FAT is aligned as a member would be.
    if (s.fat_at.kind != Position::Top) {
      pos = align_up(pos, s.align);
      fat_pos = pos;
      pos += fat_len;
    }
    // A header at Bottom comes last of all, behind a FAT that also follows the data.
    const int64_t header_at = header_at_end ? pos : header_pos;
    if (header_at_end) pos += header_len;
    // The size stays within a signed 32-bit value, and the FAT's position must fit the FP field
    // that is to hold it.
    if (pos > INT32_MAX || (s.header.fat_pos.present() && fat_pos > int64_t(field_max(s.header.fat_pos))))
      return write_failure(ARC_WRITE_TOO_BIG, "the archive would be larger than " + s.type + " can address");

    // The blocks before the first member and after the last; the members' bytes go between.
    out.size = size_t(pos);
    // With a 16-byte header at the start and three 20-byte records, a FAT at Top makes a head of
    // 76 bytes. With the FAT after the data the head is the header's 16 bytes, or empty if the
    // header is at Bottom.
    out.head.assign(size_t(s.fat_at.kind == Position::Top ? fat_pos + fat_len : header_at_end ? 0 : header_len), 0);
    // The tail starts at whichever block follows the data: the FAT, or the header when the FAT is
    // at Top. With both in front it starts at the end of the file and is empty.
    out.data_end = size_t(s.fat_at.kind == Position::Top ? (header_at_end ? header_at : pos) : fat_pos);
    out.tail.assign(out.size - out.data_end, 0);
    // Translates a file offset into the block that holds it. It serves only header and FAT
    // offsets; one among the members' data would lie in neither block.
    auto at = [&](int64_t offset) {
      return size_t(offset) < out.head.size() ? out.head.data() + offset : out.tail.data() + (offset - int64_t(out.data_end));
    };
    if (header_len > 0) {
      uint8_t* h = at(header_at);
      if (s.header.count.present()) put_field(h, s.header.count, uint32_t(count), s.big);
      if (s.header.fat_pos.present()) put_field(h, s.header.fat_pos, uint32_t(fat_pos), s.big);
      if (s.header.fat_len.present()) put_field(h, s.header.fat_len, uint32_t(fat_len), s.big);
      if (s.header.id.present()) memcpy(h + s.header.id.offset, s.id.data(), s.id.size());
    }
    // With no records there may be no byte at fat_pos to point to. The loop below then does not
    // run.
    uint8_t* fat = count > 0 ? at(fat_pos) : nullptr;
    for (size_t i = 0; i < size_t(count); ++i) {
      uint8_t* r = fat + int64_t(i) * rec;
      if (s.record.data.present()) put_field(r, s.record.data, stored_positions[i], s.big);
      // The end record carries a position and nothing else; its other bytes stay zero, and lengths
      // and names have no entry for it.
      if (int64_t(i) == members) break;
      if (s.record.length.present()) put_field(r, s.record.length, lengths[i], s.big);
      const std::string_view name = out.names[i];
      // No closing zero is written because the block was zeroed when assigned: a shorter name is
      // filled up with zeros, and one as wide as the field ends without any.
      memcpy(r + s.record.name.offset, name.data(), name.size());
    }
    out.padding = size_t(std::max<int64_t>(s.align, s.scale));
  } catch (const std::bad_alloc&) {
    return write_failure(ARC_WRITE_NO_MEMORY, "no memory for the archive");
  }
  return {};
}

namespace {

// Goes through the file from front to back, with cursor at the first offset not yet covered. Head
// and tail get a piece even when empty. The pieces point into the arguments, which must stay alive
// and unmoved for as long as the pieces are used.
std::vector<Archive::Piece> pieces_of(const Layout& layout, const std::vector<uint32_t>& lengths,
                                      const std::vector<const uint8_t*>& data, const std::vector<uint8_t>& zeros) {
  std::vector<Archive::Piece> out;
  // At most one stretch of padding and one of data for each member, plus the head, the last
  // padding and the tail.
  out.reserve(2 * layout.positions.size() + 3);
  out.push_back({0, ByteView(layout.head.data(), layout.head.size())});
  size_t cursor = layout.head.size();
  auto pad = [&](size_t to) {
    if (to > cursor) out.push_back({cursor, ByteView(zeros.data(), to - cursor)});
  };
  for (size_t i = 0; i < layout.positions.size(); ++i) {
    pad(layout.positions[i]);
    // An empty member adds no piece, so its data pointer is never looked at and may be null.
    if (lengths[i]) {
      // Members whose bytes follow each other in memory as in the file make one piece.
      Archive::Piece& last = out.back();
      // Must be adjacent in the file and in memory. The head and the zeros are allocations of
      // their own: if one happened to end exactly where a member's bytes begin, joining them would
      // make a view across two separate blocks.
      if (last.offset + last.bytes.size() == layout.positions[i] && last.bytes.data() + last.bytes.size() == data[i] &&
          last.bytes.data() != layout.head.data() && last.bytes.data() != zeros.data())
        last.bytes = ByteView(last.bytes.data(), last.bytes.size() + lengths[i]);
      else
        out.push_back({layout.positions[i], ByteView(data[i], lengths[i])});
    }
    cursor = layout.positions[i] + lengths[i];
  }
  pad(layout.data_end);
  out.push_back({layout.data_end, ByteView(layout.tail.data(), layout.tail.size())});
  return out;
}

// Reads a written archive back as a host would, with every description of the file in turn:
// the description at index must be the one that takes it, listing the laid-out names, lengths
// and positions. A member list that another description would take first, or that the
// description's plausibility checks refuse, fails here rather than on the next reading.
WriteFailure read_back(const std::string& ini_path, int32_t index, const Layout& layout,
                       const std::vector<uint32_t>& lengths, const std::vector<Archive::Piece>& pieces) {
  Archive check;
  // Opens the pieces in place of a file, so the check runs before anything is written at the path.
  check.open_pieces(pieces, layout.size);
  std::vector<Refusal> refused;
  const int32_t found = recognise(check, ini_path, &refused);
  const std::vector<std::string> sections = section_names(ini_path);
  const std::string type = size_t(index) < sections.size() ? sections[size_t(index)] : std::string();
  if (found != index) {
    // Either another description took the archive, or none did and the reason recorded for the
    // wanted one is given. If neither is at hand the reason stays empty.
    std::string reason;
    if (found >= 0 && size_t(found) < sections.size())
      reason = "it would read as " + sections[size_t(found)];
    else if (size_t(index) < refused.size())
      reason = refused[size_t(index)].reason;
    return write_failure(ARC_WRITE_NOT_WRITABLE, "these members cannot be written as " + type + ": " + reason);
  }
  // Compared as the listing goes, without a copy of it.
  ArcItem item{};
  size_t i = 0;
  int32_t result;
  bool same = true;
  // Testing same first ends the loop at the first difference without fetching another item. As
  // same starts out true, result is set before it is read below.
  while (same && (result = check.next(item)) == ARC_ITEM_OK) {
    // The bound comes first: an item too many must not index past the names, lengths and
    // positions.
    same = i < layout.names.size() && layout.names[i] == std::string_view(item.Name) && item.Length == lengths[i] &&
           uint32_t(item.DataPosition) == layout.positions[i];
    ++i;
  }
  // The listing has to end by itself and after exactly as many items as were laid out, which
  // catches both a list cut short and a read error.
  if (!same || result != ARC_ITEM_END || i != layout.names.size())
    return write_failure(ARC_WRITE_NOT_WRITABLE, "these members would not read back as written in " + type);
  return {};
}

}  // namespace

// Works in a fixed order: names and lengths, layout, bytes, check, save. The path is not touched
// before replace_file, so a failure in an earlier step leaves whatever is there as it was.
WriteFailure write_archive(const std::string& ini_path, int32_t index, const ArcNewMember* members, int32_t count,
                           Archive* source, const std::string& path, bool overwrite_in_place,
                           std::vector<uint8_t>* written) {
  if (count < 0 || (count > 0 && !members) || path.empty()) return write_failure(ARC_WRITE_ARGUMENT, "no archive or members given");
  const std::vector<std::string> sections = section_names(ini_path);
  if (index < 0 || size_t(index) >= sections.size())
    return write_failure(ARC_WRITE_ARGUMENT, "there is no format " + std::to_string(index));
  const Description d(ini_path, sections[size_t(index)]);
  try {
    std::vector<Archive::Member> kept;
    // The open archive's members are listed once, at the first member taken from it, and that list
    // serves the rest.
    bool listed = false;
    const size_t n = size_t(count);
    std::vector<archive::MemberSource> sources;  // files only, in member order
    NameList names;
    names.reserve(n, n * 12);
    std::vector<uint32_t> lengths(n);
    for (size_t i = 0; i < size_t(count); ++i) {
      const ArcNewMember& m = members[i];
      if (m.Source == ARC_FROM_ARCHIVE) {
        if (!source || !source->is_open()) return write_failure(ARC_WRITE_ARGUMENT, "no archive is open to take members from");
        if (!listed && !source->members(kept)) return write_failure(ARC_WRITE_SOURCE, "the open archive's list of members cannot be read");
        listed = true;
        if (m.Index < 0 || size_t(m.Index) >= kept.size())
          return write_failure(ARC_WRITE_ARGUMENT, "the open archive has no member " + std::to_string(m.Index));
        const Archive::Member& k = kept[size_t(m.Index)];
        // A null name keeps the member's present name; giving one renames it. Members from bytes
        // or files have no such fallback and fail without a name.
        names.add(m.Name ? std::string_view(m.Name) : std::string_view(k.name));
        lengths[i] = k.length;
        continue;
      }
      if (!m.Name) return write_failure(ARC_WRITE_BAD_NAME, "member " + std::to_string(i + 1) + " has no name");
      names.add(m.Name);
      if (m.Source == ARC_FROM_BYTES) {
        if (!m.Data && m.Length > 0) return write_failure(ARC_WRITE_ARGUMENT, std::string(m.Name) + ": no bytes given");
        lengths[i] = m.Length;
        continue;
      }
      // Whatever is neither archive nor bytes counts as a file. It is only measured here, as the
      // layout needs all lengths before any data; the reading follows below.
      sources.emplace_back();
      if (WriteFailure f = sources.back().measure(m)) return f;
      lengths[i] = sources.back().length();
    }
    Layout layout;
    if (WriteFailure f = lay_out(d, std::move(names), lengths, layout)) return f;
    const NameList& stored_names = layout.names;
    // Bytes given by the caller are written from where they lie; those of files and of the
    // open archive are read into one block first. Members of the open archive may share their
    // bytes (records that all point at one span): when together they claim more than the
    // archive holds, it is read once and each is taken from where it lies in it, so writing a
    // small archive again never costs more than its own size (6 KB took 2 GB).
    size_t read_total = 0, from_archive = 0;
    for (size_t i = 0; i < n; ++i) {
      if (members[i].Source == ARC_FROM_ARCHIVE) from_archive += lengths[i];
      else if (members[i].Source != ARC_FROM_BYTES) read_total += lengths[i];
    }
    std::vector<uint8_t> whole_source;
    // Three members sharing one span of 1 MB in an archive of 1.2 MB claim 3 MB, so the 1.2 MB are
    // read once. Members that together claim no more than the archive's size are read one by one
    // into the block.
    if (source && source->is_open() && from_archive > size_t(source->size()) && source->size() <= int64_t(UINT32_MAX)) {
      whole_source.resize(size_t(source->size()));
      if (!source->read_data(0, uint32_t(whole_source.size()), whole_source.data()))
        return write_failure(ARC_WRITE_SOURCE, "the open archive cannot be read");
    } else {
      read_total += from_archive;
    }
    // Sized once for everything to be read and never grown, since the pointers in data lead into
    // it.
    std::vector<uint8_t> block(read_total);
    std::vector<const uint8_t*> data(n);
    size_t next_source = 0, filled = 0;
    for (size_t i = 0; i < n; ++i) {
      if (members[i].Source == ARC_FROM_BYTES) {
        data[i] = members[i].Data;
        continue;
      }
      if (members[i].Source == ARC_FROM_ARCHIVE && !whole_source.empty()) {
        const uint32_t at = kept[size_t(members[i].Index)].position;
        // Added in 64 bits, as position and length together can pass the 32-bit range and would
        // wrap to a small number.
        if (uint64_t(at) + lengths[i] > whole_source.size())
          return write_failure(ARC_WRITE_SOURCE, std::string(stored_names[i]) + ": its data lies outside the open archive");
        data[i] = whole_source.data() + at;
        continue;
      }
      // Members read here lie one behind the other: lengths 10 and 20 start at 0 and 10. Where the
      // file has no padding between them, pieces_of can join them into one piece.
      uint8_t* dst = block.data() + filled;
      filled += lengths[i];
      data[i] = dst;
      if (members[i].Source != ARC_FROM_ARCHIVE) {
        // sources holds the files alone, so it has its own index, moved on once for each file
        // member in the same order as they were measured.
        if (WriteFailure f = sources[next_source++].read(dst)) return f;
      } else if (!source->read_data(kept[size_t(members[i].Index)].position, lengths[i], dst)) {
        return write_failure(ARC_WRITE_SOURCE, std::string(stored_names[i]) + ": its data lies outside the open archive");
      }
      archive::write_progress().tell(i + 1, n);
    }
    const std::vector<uint8_t> zeros(layout.padding, 0);
    const std::vector<Archive::Piece> pieces = pieces_of(layout, lengths, data, zeros);
    if (WriteFailure f = read_back(ini_path, index, layout, lengths, pieces)) return f;
    std::vector<SavePiece> save;
    save.reserve(pieces.size());
    for (const Archive::Piece& p : pieces) save.push_back({p.bytes.data(), p.bytes.size()});
    std::vector<uint8_t> whole;
    // A second full copy in memory, made only when the caller wants the bytes or the write in
    // place may need them. Making it before the save means that running out of memory here still
    // leaves the path unchanged.
    if (written || overwrite_in_place) {
      whole.reserve(layout.size);
      for (const Archive::Piece& p : pieces) whole.insert(whole.end(), p.bytes.data(), p.bytes.data() + p.bytes.size());
    }
    // Gives whole away, so it may run only once and only after the bytes are on disk.
    auto done = [&]() {
      if (written) *written = std::move(whole);
      return WriteFailure{};
    };
    const ReplaceError e = replace_file(path, save);
    if (e == ReplaceError::None) return done();
#ifdef _WIN32
    // Windows puts no new file under the name of one held open, as the extractor holds the
    // archive it deletes from: a smaller archive is then written over the old one in place, and
    // the holder cuts it to the returned length. Not whole or nothing, but the only way there.
    if (overwrite_in_place && source && source->is_open()) {
      const int64_t old_size = file_size(path);
      File file = File::open_read_write(path);
      // The size is compared before the first byte is written, so a larger archive leaves the old
      // file alone. The bytes come from whole, a copy, so overwriting the archive they were taken
      // from cannot alter what is still to be written.
      if (old_size >= 0 && int64_t(whole.size()) <= old_size && file && file.seek(0) &&
          file.write_all(whole.data(), whole.size())) {
        file.truncate(int64_t(whole.size()));  // refused while another holds it mapped
        // Success is reported only after the close, since a write error may show up that late.
        if (file.close()) return done();
      }
      return write_failure(ARC_WRITE_SAVE, path + " cannot be written in place");
    }
#else
    (void)overwrite_in_place;
#endif
    return write_failure(ARC_WRITE_SAVE, path + " " + replace_error_text(e) + "; nothing was replaced");
  } catch (const std::bad_alloc&) {
    return write_failure(ARC_WRITE_NO_MEMORY, "no memory for the archive");
  }
}

}  // namespace kestel::resource
