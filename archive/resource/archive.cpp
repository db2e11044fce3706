#include "archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestel::resource {
namespace {

constexpr size_t kWindowSize = 64 * 1024;
constexpr int32_t kMaxName = ARC_ITEM_NAME_SIZE - 1;

// Resolves a placement word against the cursors; false when the position is not given there.
bool place(Position p, int64_t length, int64_t& top, int64_t& bottom, int64_t& pos) {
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
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file_ = File::open_read(path);
  return file_.is_open();
}

bool Archive::close() {
  reset();
  window_ = {};
  if (!file_.is_open()) return false;
  return file_.close();
}

void Archive::reset() {
  header_ = {};
  record_ = {};
  header_block_ = {};
  record_buf_ = {};
  count_ = -1;
  fat_pos_ = fat_len_ = 0;
  data_disp_ = 0;
  top_ = bottom_ = size_ = 0;
  data_cursor_ = 0;
  record_pos_ = 0;
  index_ = 0;
  window_len_ = 0;
}

bool Archive::read_header(int64_t pos) {
  // Bytes past the end of the file read as 0, so only the part inside the file is kept.
  int64_t inside = std::clamp<int64_t>(size_ - pos, 0, header_.size);
  try {
    header_block_.assign(size_t(inside), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (inside == 0) return true;
  return file_.seek(pos) && file_.read(header_block_.data(), header_block_.size()) == inside;
}

bool Archive::read_record(int64_t pos, uint8_t* dst, size_t n, int64_t limit) {
  if (pos >= window_pos_ && pos - window_pos_ <= int64_t(window_len_) &&
      n <= window_len_ - size_t(pos - window_pos_)) {
    if (n) memcpy(dst, window_.data() + (pos - window_pos_), n);
    return true;
  }
  if (n > kWindowSize) return file_.seek(pos) && file_.read(dst, n) == int64_t(n);
  if (window_.empty()) window_.resize(kWindowSize);
  size_t want = size_t(std::clamp<int64_t>(limit - pos, int64_t(n), int64_t(kWindowSize)));
  window_len_ = 0;
  if (!file_.seek(pos)) return false;
  int64_t got = file_.read(window_.data(), want);
  if (got < int64_t(n)) return false;
  window_pos_ = pos;
  window_len_ = size_t(got);
  memcpy(dst, window_.data(), n);
  return true;
}

bool Archive::trial(const Description& d) {
  reset();
  if (!file_.is_open()) return false;
  size_ = file_.size();
  if (size_ < 0) return false;
  bottom_ = size_;
  data_disp_ = d.integer("DataDisp", 0);

  std::string text = d.text("FatRecord", 259);
  if (!text.empty() && !parse_record_template(text, record_)) return false;
  text = d.text("Header", 259);
  if (!text.empty() && !parse_header_template(text, header_)) return false;

  // A negative offset counts from the end; a block placed before the start does not fit.
  const Position header_at = d.position("HeaderPos");
  int64_t header_pos = 0;
  bool header_given = place(header_at, header_.size, top_, bottom_, header_pos);
  if (header_.size > 0) {
    if (!header_given) return false;
    if (header_pos < 0 && header_at.kind == Position::Offset) header_pos += size_;
    if (header_pos < 0 || !read_header(header_pos)) return false;
  }
  ByteView block(header_block_.data(), header_block_.size());

  if (header_.id.present()) {
    std::string id = d.text("ID", 511);
    if (id.empty() || !id_matches(id, block, header_.id)) return false;
  }

  // Member count: the Count key, the C field, then FatLen and the FL field.
  const int64_t rec = record_.size;
  int32_t count_key = d.integer("Count", -1);
  if (count_key != -1) {
    count_ = count_key;
  } else if (header_.count.present() && field_value(block, header_.count) != 0xFFFFFFFFu) {
    count_ = int32_t(field_value(block, header_.count));
  } else if (rec > 0) {
    int32_t fat_len_key = d.integer("FatLen", -1);
    if (fat_len_key >= 0) {
      if (fat_len_key % rec != 0) return false;
      count_ = fat_len_key / rec;
    }
    if (header_.fat_len.present()) {
      int32_t fl = int32_t(field_value(block, header_.fat_len));
      if (fl < 0 || fl % rec != 0) return false;
      count_ = fl / rec;
    }
  }
  // A negative count (other than the "none" mark) would give a negative FAT: refuse it.
  if (count_ < 0) return false;
  fat_len_ = rec * count_;

  Position fat = d.position("FatPos");
  bool fat_given = place(fat, fat_len_, top_, bottom_, fat_pos_);
  if (!fat_given && header_.fat_pos.present()) {
    fat_pos_ = int32_t(field_value(block, header_.fat_pos));
    fat_given = true;
  }
  if (fat_given && fat_pos_ < 0 && fat.kind != Position::Top && fat.kind != Position::Bottom)
    fat_pos_ += size_;
  if (rec > 0) {
    if (!fat_given || fat_pos_ < 0 || fat_pos_ > size_ || fat_len_ > size_ - fat_pos_) return false;
    if (count_ > 0) {
      try {
        record_buf_.assign(size_t(rec), 0);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  }
  rewind();
  return true;
}

void Archive::rewind() {
  index_ = 0;
  record_pos_ = fat_pos_;
  data_cursor_ = uint32_t(top_);
}

int32_t Archive::next(ArcItem& item) {
  if (!file_.is_open() || index_ >= count_) return ARC_ITEM_END;
  if (record_.size > 0 &&
      !read_record(record_pos_, record_buf_.data(), record_buf_.size(), fat_pos_ + fat_len_))
    return ARC_ITEM_READ_ERROR;
  ByteView rec(record_buf_.data(), record_buf_.size());

  if (record_.name.present()) {
    const uint8_t* name = rec.data() + record_.name.offset;
    size_t n = strnlen(reinterpret_cast<const char*>(name), size_t(std::min(record_.name.width, kMaxName)));
    memcpy(item.Name, name, n);
    item.Name[n] = 0;
  } else {
    snprintf(item.Name, sizeof item.Name, "%08d", int32_t(index_));
  }
  uint32_t length = record_.length.present() ? field_value(rec, record_.length) : 0;
  uint32_t position = record_.data.present() ? field_value(rec, record_.data) : data_cursor_;
  item.Length = length;
  item.DataPosition = int32_t(uint32_t(data_disp_) + position);

  data_cursor_ += length;
  record_pos_ += record_.size;
  ++index_;
  return ARC_ITEM_OK;
}

bool Archive::plausible(const Description& d) {
  const int32_t check_top = d.integer("CheckTop", 0);
  const int32_t check_hole = d.integer("CheckHole", 1);
  ArcItem first{}, second{};
  if (next(first) != ARC_ITEM_OK) return false;
  if (check_top != 0 && uint32_t(first.DataPosition) != uint32_t(top_)) return false;
  if (check_hole != 0 && count_ != 1) {
    uint32_t end = uint32_t(first.DataPosition) + first.Length;
    if (next(second) != ARC_ITEM_OK) return false;
    if (end == 0 || uint32_t(second.DataPosition) != end) return false;
  }
  return true;
}

}  // namespace kestel::resource
