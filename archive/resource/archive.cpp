/*
 * Reads archives whose layout comes from a Description instead of from code. recognise runs trial
 * for one description after another; trial resolves the header, the member count and the FAT, and
 * next then walks the records, turning each into a name, a position and a length. Blocks placed at
 * Top or Bottom take their room from the shared cursors top_ and bottom_, so the header must be
 * placed before the FAT, and both before rewind takes the first data position from top_. All bytes
 * come through read_at, from a file or from pieces in memory, with a read-ahead window for the
 * records.
 */
#include "archive.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestel::resource {
namespace {

constexpr size_t kWindowSize = 64 * 1024;
// Leaves room for the zero that next puts after the name.
constexpr int32_t kMaxName = ARC_ITEM_NAME_SIZE - 1;

// Resolves a placement word against the cursors; false when the position is not given there.
bool place(Position p, int64_t length, int64_t& top, int64_t& bottom, int64_t& pos) {
  // In a file of 1000 bytes, a 20-byte block at Top gets position 0 and moves top to 20; a
  // 100-byte block at Bottom gets 900 and moves bottom there. An Offset moves neither cursor, and
  // None leaves pos untouched.
  switch (p.kind) {
    case Position::Top:
      pos = top;
      top += length;
      return true;
    case Position::Bottom:
      bottom -= length;
      pos = bottom;
      return true;
    case Position::Offset:
      pos = p.offset;
      return true;
    case Position::None:
      break;
  }
  return false;
}

}  // namespace

bool Archive::open(const std::string& path) {
  close();
  // Only regular files: a directory opens for reading here, and a pipe would block.
  file_ = File::open_regular(path);
  return file_.is_open();
}

void Archive::open_pieces(std::vector<Piece> pieces, size_t size) {
  close();
  // read_at searches these by offset, so they must come sorted and without overlaps.
  pieces_ = std::move(pieces);
  memory_size_ = size;
  in_memory_ = true;
}

bool Archive::close() {
  reset();
  window_ = {};
  if (in_memory_) {
    pieces_ = {};
    memory_size_ = 0;
    in_memory_ = false;
    return true;
  }
  if (!file_.is_open()) return false;
  return file_.close();
}

void Archive::reset() {
  header_ = {};
  record_ = {};
  header_block_ = {};
  record_buf_ = {};
  // -1 means that no count has been found yet; trial refuses a description that leaves it so,
  // unless the FAT is to be measured from its first data position.
  count_ = -1;
  fat_pos_ = fat_len_ = 0;
  data_disp_ = 0;
  big_ = length_from_next_ = last_to_end_ = false;
  scale_ = 1;
  next_buf_ = {};
  top_ = bottom_ = size_ = 0;
  data_cursor_ = 0;
  record_pos_ = 0;
  index_ = 0;
  // window_pos_ may keep its old value: with a length of 0, no read of one byte or more matches
  // the window.
  window_len_ = 0;
}

// With a size of 100, a 32-byte header at 90 keeps 10 bytes, and one at 200 keeps none and still
// succeeds. False means a failed read or allocation.
bool Archive::read_header(int64_t pos) {
  // Bytes past the end of the file read as 0, so only the part inside the file is kept.
  int64_t inside = std::clamp<int64_t>(size_ - pos, 0, header_.size);
  try {
    header_block_.assign(size_t(inside), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (inside == 0) return true;
  return read_at(pos, header_block_.data(), header_block_.size()) == inside;
}

int64_t Archive::read_at(int64_t pos, void* dst, size_t n) {
  if (!in_memory_) return file_.seek(pos) ? file_.read(dst, n) : -1;
  if (pos < 0 || uint64_t(pos) > memory_size_) return -1;
  // pos may equal the size, which makes this 0, so a read at the very end returns 0 and not -1.
  const size_t want = std::min(n, memory_size_ - size_t(pos));
  // The last piece that starts at or before pos, then on through the pieces after it.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), size_t(pos),
                             [](size_t at, const Piece& p) { return at < p.offset; });
  if (it == pieces_.begin()) return -1;
  --it;
  size_t got = 0, at = size_t(pos);
  // Stops at the first gap, so the count returned covers unbroken bytes from pos on. With 10 bytes
  // at 0 and the next piece at 20, a read at 5 gets 5 bytes.
  for (; got < want && it != pieces_.end() && it->offset <= at; ++it) {
    const size_t in = at - it->offset;
    if (in >= it->bytes.size()) continue;  // a piece that ends before at
    const size_t take = std::min(want - got, it->bytes.size() - in);
    memcpy(static_cast<uint8_t*>(dst) + got, it->bytes.data() + in, take);
    got += take;
    at += take;
  }
  return int64_t(got);
}

bool Archive::read_record(int64_t pos, uint8_t* dst, size_t n, int64_t limit) {
  // The tests go in this order so that the subtraction in the last one cannot wrap below zero.
  if (pos >= window_pos_ && pos - window_pos_ <= int64_t(window_len_) &&
      n <= window_len_ - size_t(pos - window_pos_)) {
    if (n) memcpy(dst, window_.data() + (pos - window_pos_), n);
    return true;
  }
  if (n > kWindowSize) return read_at(pos, dst, n) == int64_t(n);
  if (window_.empty()) window_.resize(kWindowSize);
  // Reads ahead up to limit, but at least n and at most one window. With limit 10000 bytes away, a
  // 32-byte record fetches 10000. The check above keeps n within the window size, which clamp
  // needs for its bounds to be in order.
  size_t want = size_t(std::clamp<int64_t>(limit - pos, int64_t(n), int64_t(kWindowSize)));
  // The read overwrites the window's bytes, so the old window is given up first; a failure then
  // leaves nothing that a later call could match.
  window_len_ = 0;
  int64_t got = read_at(pos, window_.data(), want);
  if (got < int64_t(n)) return false;
  window_pos_ = pos;
  window_len_ = size_t(got);
  memcpy(dst, window_.data(), n);
  return true;
}

// Each trial starts from reset, so nothing of a refused description reaches the next. why is
// written only on failure.
bool Archive::trial(const Description& d, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  reset();
  if (!is_open()) return fail("the file is not open");
  size_ = in_memory_ ? int64_t(memory_size_) : file_.size();
  if (size_ < 0) return fail("the file's size cannot be read");
  bottom_ = size_;
  data_disp_ = d.integer("DataDisp", 0);
  if (!d.big_endian(big_)) return fail("ByteOrder is neither Little nor Big");
  const int32_t scale = d.integer("DataScale", 1);
  if (scale < 1) return fail("DataScale is not a whole number of 1 or more");
  scale_ = uint32_t(scale);

  std::string text = d.text("FatRecord", 259);
  if (!text.empty() && !parse_record_template(text, record_)) return fail("the FatRecord template is invalid");
  text = d.text("Header", 259);
  if (!text.empty() && !parse_header_template(text, header_)) return fail("the Header template is invalid");
  // A length field in the record wins: LengthFromNext is then ignored.
  length_from_next_ = d.integer("LengthFromNext", 0) != 0 && !record_.length.present();
  if (length_from_next_ && !record_.data.present())
    return fail("LengthFromNext needs a D field in the record template");
  last_to_end_ = length_from_next_ && d.integer("LastToEnd", 0) != 0;

  // A negative offset counts from the end; a block placed before the start does not fit.
  const Position header_at = d.position("HeaderPos");
  int64_t header_pos = 0;
  bool header_given = place(header_at, header_.size, top_, bottom_, header_pos);
  if (header_.size > 0) {
    if (!header_given) return fail("the header has no HeaderPos");
    // HeaderPos -32 in a file of 1000 bytes becomes 968. Only an Offset is counted from the end; a
    // negative position from Bottom means that the block did not fit.
    if (header_pos < 0 && header_at.kind == Position::Offset) header_pos += size_;
    if (header_pos < 0) return fail("the header would lie before the start of the file");
    if (!read_header(header_pos)) return fail("the header cannot be read");
  }
  ByteView block(header_block_.data(), header_block_.size());

  if (header_.id.present()) {
    std::string id = d.text("ID", 511);
    if (id.empty()) return fail("the header has an I field but ID is empty");
    if (!id_matches(id, block, header_.id)) return fail("the identification bytes differ");
  }

  // Member count: the Count key, the C field, then FatLen and the FL field; or, with
  // Count=FirstPos, as many records as lie between the FAT's start and the first member's data.
  const int64_t rec = record_.size;
  const bool first_pos = d.count_from_first_pos();
  bool count_from_length = false;
  // With FirstPos the key is not read as a number; the count comes from measure_fat.
  int32_t count_key = first_pos ? -1 : d.integer("Count", -1);
  if (first_pos) {
    if (rec == 0 || !record_.data.present()) return fail("Count=FirstPos needs records with a D field");
  } else if (count_key != -1) {
    count_ = count_key;
  } else if (header_.count.present() && field_value(block, header_.count, big_) != 0xFFFFFFFFu) {
    count_ = int32_t(field_value(block, header_.count, big_));
  } else if (rec > 0) {
    int32_t fat_len_key = d.integer("FatLen", -1);
    // FatLen 320 with 32-byte records gives 10 members. An FL field, read after it, replaces that
    // count.
    if (fat_len_key >= 0) {
      if (fat_len_key % rec != 0) return fail("FatLen is not a whole number of records");
      count_ = fat_len_key / rec;
      count_from_length = true;
    }
    if (header_.fat_len.present()) {
      int32_t fl = int32_t(field_value(block, header_.fat_len, big_));
      if (fl < 0 || fl % rec != 0) return fail("the FL field is not a whole number of records");
      count_ = fl / rec;
      count_from_length = true;
    }
  }
  if (record_.variable && count_from_length)
    return fail("records with a Z name vary in length: their count comes from Count, a C field or Count=FirstPos");
  // A negative count (other than the "none" mark) would give a negative FAT: refuse it.
  if (!first_pos && count_ < 0) return fail("no member count: no Count, C field, FatLen or FL field gives one");
  // The FAT's length is known now unless it is to be measured by reading it.
  const bool measured = first_pos || record_.variable;
  // 0 stands in while the length is unknown, so placing a measured FAT at Top does not move top_
  // yet.
  fat_len_ = measured ? 0 : rec * count_;

  Position fat = d.position("FatPos");
  if (measured && fat.kind == Position::Bottom) return fail("FatPos=Bottom needs a FAT of a length known beforehand");
  bool fat_given = place(fat, fat_len_, top_, bottom_, fat_pos_);
  if (!fat_given && header_.fat_pos.present()) {
    fat_pos_ = int32_t(field_value(block, header_.fat_pos, big_));
    fat_given = true;
  }
  // Also applies to a position from the header's FP field. Top and Bottom are left out, so that a
  // FAT too large for the file stays negative and is refused below.
  if (fat_given && fat_pos_ < 0 && fat.kind != Position::Top && fat.kind != Position::Bottom)
    fat_pos_ += size_;
  if (rec > 0) {
    if (!fat_given) return fail("the FAT has no FatPos and the header no FP field");
    if (fat_pos_ < 0 || fat_pos_ > size_) return fail("the FAT's position " + std::to_string(fat_pos_) + " lies outside the file");
    try {
      // measure_fat reads into this buffer, so it must have its full size before that call.
      record_buf_.assign(size_t(rec), 0);
      if (length_from_next_) next_buf_.assign(size_t(rec), 0);
    } catch (const std::bad_alloc&) {
      return fail("no memory for the record buffer");
    }
    if (measured && !measure_fat(first_pos, why)) return false;
    // Makes up for the 0 that place was given, so that data without positions of its own starts
    // after the FAT.
    if (fat.kind == Position::Top && measured) top_ += fat_len_;
    // An end record is counted but never listed, so there must be one.
    if (length_from_next_ && !last_to_end_ && count_ < 1)
      return fail("LengthFromNext needs a count that includes the end record");
    // fat_pos_ is known to lie within the file here, so the subtraction cannot go negative.
    if (fat_len_ > size_ - fat_pos_)
      return fail("the FAT of " + std::to_string(count_) + " records at " + std::to_string(fat_pos_) +
                  " does not fit in the file of " + std::to_string(size_) + " bytes");
  } else if (length_from_next_ && !last_to_end_ && count_ < 1) {
    return fail("LengthFromNext needs a count that includes the end record");
  }
  rewind();
  return true;
}

// Sets count_ and fat_len_ by reading the FAT, from fat_pos_ on. Records of fixed size need only
// the first one; those with a Z name are walked one by one.
bool Archive::measure_fat(bool first_pos, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  window_len_ = 0;
  int64_t end = size_;
  if (first_pos) {
    // The first record's D field says where the data, and so the FAT, ends.
    const int64_t need = record_.data.offset + record_.data.width;
    // Reads only as far as the D field ends, since a first record of varying length may be shorter
    // than record_.size.
    if (need > size_ - fat_pos_ || !read_record(fat_pos_, record_buf_.data(), size_t(need), size_))
      return fail("Count=FirstPos: the first record cannot be read");
    // The sum is cut to 32 bits as in next, so a negative DataDisp works: -4 with a field of 140
    // gives 136.
    const uint64_t first = uint64_t(uint32_t(data_disp_) + field_value(ByteView(record_buf_.data(), size_t(need)),
                                                                       record_.data, big_) * uint64_t(scale_)) & 0xFFFFFFFFu;
    if (int64_t(first) < fat_pos_ || int64_t(first) > size_)
      return fail("Count=FirstPos: the first member's data at " + std::to_string(first) + " lies before the FAT or past the file");
    end = int64_t(first);
    if (!record_.variable) {
      if ((end - fat_pos_) % record_.size != 0)
        return fail("Count=FirstPos: the " + std::to_string(end - fat_pos_) + " bytes before the data are no whole number of " +
                    std::to_string(record_.size) + "-byte records");
      // A FAT at 12 with 32-byte records and the first data at 140 has 128 / 32 = 4 records. Data
      // that starts right at the FAT gives a count of 0.
      count_ = (end - fat_pos_) / record_.size;
      fat_len_ = end - fat_pos_;
      return true;
    }
  }
  // Records of varying length are walked: up to the first member's data, or count of them.
  // Walked up to the data, a list also ends with the first record of an empty name, which is
  // counted (LengthFromNext's end record); what lies after it up to the data is no record.
  int64_t pos = fat_pos_, n = 0;
  while (first_pos ? pos < end : n < count_) {
    const int64_t len = read_variable(pos, record_buf_.data(), end);
    if (len < 0) return fail("record " + std::to_string(n) + " at " + std::to_string(pos) + " has no zero byte ending its name");
    pos += len;
    ++n;
    // Jumping to end makes fat_len_ take in the bytes after the end record, while n counts only
    // the records read.
    if (first_pos && record_buf_[size_t(record_.name.offset)] == 0) {
      pos = end;
      break;
    }
  }
  if (first_pos && pos != end)
    return fail("Count=FirstPos: the records run past the first member's data at " + std::to_string(end));
  count_ = n;
  fat_len_ = pos - fat_pos_;
  return true;
}

// A 4-byte number followed by the name AB and its zero gives 7, and the next record starts there.
// record_.size is the most that a record can take.
int64_t Archive::read_variable(int64_t pos, uint8_t* dst, int64_t limit) {
  const int64_t n = std::min<int64_t>(record_.size, limit - pos);
  if (n < record_.name.offset || n <= 0 || !read_record(pos, dst, size_t(n), limit)) return -1;
  // Fields beyond the bytes read must come out as 0, not as what the record before left in the
  // buffer.
  memset(dst + n, 0, size_t(record_.size - n));
  // A record that the FAT's end cuts off where its name would begin has an empty name: the end
  // record of a Westwood PAK is its last data position alone.
  if (n == record_.name.offset) return n;
  // The search starts at the name, because the number fields before it may hold zero bytes
  // themselves.
  const void* zero = memchr(dst + record_.name.offset, 0, size_t(n - record_.name.offset));
  if (!zero) return -1;
  return static_cast<const uint8_t*>(zero) - dst + 1;
}

int64_t Archive::record_length(int64_t pos, uint8_t* dst, int64_t limit) {
  if (record_.variable) return read_variable(pos, dst, limit);
  return read_record(pos, dst, size_t(record_.size), limit) ? record_.size : -1;
}

// Without a D field the first member's data starts at top_, behind whatever was placed at Top.
void Archive::rewind() {
  index_ = 0;
  record_pos_ = fat_pos_;
  data_cursor_ = uint32_t(top_);
}

// Reads one record and works out the member's position and length by the rules of the accepted
// description. The listing moves only when a member is delivered, so after ARC_ITEM_READ_ERROR
// another call meets the same record.
int32_t Archive::next(ArcItem& item) {
  if (!is_open() || index_ >= listed()) return ARC_ITEM_END;
  const int64_t fat_end = fat_pos_ + fat_len_;
  const int64_t record_len = record_.size > 0 ? record_length(record_pos_, record_buf_.data(), fat_end) : 0;
  if (record_len < 0) return ARC_ITEM_READ_ERROR;
  ByteView rec(record_buf_.data(), record_buf_.size());

  // Positions are 32-bit: a scaled one beyond that cannot be handed out.
  auto data_position = [this](ByteView r, uint32_t& out) {
    const uint64_t v = uint64_t(field_value(r, record_.data, big_)) * scale_;
    out = uint32_t(v);
    return v <= UINT32_MAX;
  };
  // Members without a stored position are taken to lie one behind the other, each where the
  // lengths so far end.
  uint32_t position = data_cursor_;
  if (record_.data.present() && !data_position(rec, position)) return ARC_ITEM_READ_ERROR;
  uint32_t length = 0;
  if (record_.length.present()) {
    length = field_value(rec, record_.length, big_);
  } else if (length_from_next_ && last_to_end_ && index_ + 1 == count_) {
    // The last member runs to the end of the file.
    const int64_t start = int64_t(uint32_t(uint32_t(data_disp_) + position));
    // A start equal to the file's size is let through and gives a last member of length 0.
    if (start > size_) return ARC_ITEM_READ_ERROR;
    length = uint32_t(std::min<int64_t>(size_ - start, UINT32_MAX));
  } else if (length_from_next_) {
    // Looks ahead into next_buf_, so that rec still holds the current member's name. Positions 100
    // and 250 give a length of 150, and a lower next position is an error. For the last listed
    // member the record read here is the end record.
    uint32_t next_position = 0;
    if (record_length(record_pos_ + record_len, next_buf_.data(), fat_end) < 0 ||
        !data_position(ByteView(next_buf_.data(), next_buf_.size()), next_position) || next_position < position)
      return ARC_ITEM_READ_ERROR;
    length = next_position - position;
  }

  if (record_.name.present()) {
    const uint8_t* name = rec.data() + record_.name.offset;
    // The name field need not contain a zero: the search stops at its width or at the room in
    // item.Name, whichever is smaller.
    size_t n = strnlen(reinterpret_cast<const char*>(name), size_t(std::min(record_.name.width, kMaxName)));
    memcpy(item.Name, name, n);
    item.Name[n] = 0;
  } else {
    // Records without a name field are named by their index from 0, so the fourth is 00000003.
    snprintf(item.Name, sizeof item.Name, "%08d", int32_t(index_));
  }
  item.Length = length;
  // Added as unsigned 32-bit numbers, so a negative DataDisp moves the position back by wrapping
  // round.
  item.DataPosition = int32_t(uint32_t(data_disp_) + position);

  data_cursor_ += length;
  record_pos_ += record_len;
  ++index_;
  return ARC_ITEM_OK;
}

// Borrows the listing's own cursor: the three fields next advances are saved, the list is walked
// from the start, and they are put back. After a read error, out holds the members before the bad
// record.
bool Archive::members(std::vector<Member>& out) {
  const int64_t index = index_, record_pos = record_pos_;
  const uint32_t data_cursor = data_cursor_;
  rewind();
  out.clear();
  ArcItem item{};
  int32_t result;
  while ((result = next(item)) == ARC_ITEM_OK)
    out.push_back({std::string(item.Name, strnlen(item.Name, sizeof item.Name)), uint32_t(item.DataPosition), item.Length});
  index_ = index;
  record_pos_ = record_pos;
  data_cursor_ = data_cursor;
  return result == ARC_ITEM_END;
}

bool Archive::read_data(uint32_t position, uint32_t length, uint8_t* dst) {
  if (length == 0) return true;
  // The sum is made in 64 bits: position 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32.
  return int64_t(position) + length <= size_ && read_at(position, dst, length) == int64_t(length);
}

// Expects the listing at the first member, as trial leaves it, and moves it on by one or two. An
// archive that lists no member fails here.
bool Archive::plausible(const Description& d, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  const int32_t check_top = d.integer("CheckTop", 0);
  const int32_t check_hole = d.integer("CheckHole", 1);
  ArcItem first{}, second{};
  if (next(first) != ARC_ITEM_OK) return fail("no first member to check (no ID, so the members must look sane)");
  if (check_top != 0 && uint32_t(first.DataPosition) != uint32_t(top_))
    return fail("CheckTop: the first member's data is at " + std::to_string(uint32_t(first.DataPosition)) +
                ", not at the top cursor " + std::to_string(top_));
  // A single member has no second one to compare with. Otherwise a first member at 100 with 50
  // bytes needs the second at 150.
  if (check_hole != 0 && listed() != 1) {
    uint32_t end = uint32_t(first.DataPosition) + first.Length;
    if (next(second) != ARC_ITEM_OK) return fail("CheckHole: the second member cannot be read");
    if (end == 0 || uint32_t(second.DataPosition) != end)
      return fail("CheckHole: the second member's data is at " + std::to_string(uint32_t(second.DataPosition)) +
                  ", not where the first ends (" + std::to_string(end) + ")");
  }
  return true;
}

int32_t recognise(Archive& archive, const std::string& ini_path, std::vector<Refusal>* refused) {
  const std::vector<std::string> names = section_names(ini_path);
  std::string why;
  for (size_t i = 0; i < names.size(); ++i) {
    const Description d(ini_path, names[i]);
    // Keeps the reason of one description from being reported for the next.
    why.clear();
    // Without identification bytes the first members must look sane; the trial is then run
    // again so that the listing starts afresh.
    if (archive.trial(d, &why) && (archive.has_id() || (archive.plausible(d, &why) && archive.trial(d, &why))))
      return int32_t(i);
    if (refused) refused->push_back({names[i], why});
  }
  // The archive stays open, but its fields are those the last trial left, so it is not ready for
  // listing.
  return -1;
}

}  // namespace kestel::resource
