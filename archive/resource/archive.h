// The one archive the module works on: the open file, the accepted description's templates
// and the listing cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_api/kestel_archive.h"
#include "description.h"
#include "platform/file.h"

namespace kestel::resource {

class Archive {
 public:
  // Opens a regular file for reading; false when it can't be opened.
  bool open(const std::string& path);
  // Reads an archive held in memory, in pieces at their offsets (a written one, checked before
  // it is saved); the bytes must outlive the reading. Bytes in no piece read as missing.
  struct Piece {
    size_t offset;
    ByteView bytes;
  };
  void open_pieces(std::vector<Piece> pieces, size_t size);
  void open_memory(ByteView bytes) { open_pieces({{0, bytes}}, bytes.size()); }
  bool is_open() const { return file_.is_open() || in_memory_; }
  // Releases the buffers and closes the file; false when nothing was open or the close failed.
  bool close();

  // Applies one description to the open file. On success the listing stands at the first
  // member; on failure why (when given) says what did not hold.
  bool trial(const Description& d, std::string* why = nullptr);
  bool has_id() const { return header_.id.present(); }
  // CheckTop / CheckHole on the members the trial found; moves the listing.
  bool plausible(const Description& d, std::string* why = nullptr);

  void rewind();
  // One GetArcItem step: ARC_ITEM_OK, ARC_ITEM_END or ARC_ITEM_READ_ERROR.
  int32_t next(ArcItem& item);
  // Members delivered so far.
  int64_t position() const { return index_; }

  struct Member {
    std::string name;
    uint32_t position = 0;
    uint32_t length = 0;
  };
  // Every member from the first, leaving the listing where it stood; false when a FAT record
  // cannot be read.
  bool members(std::vector<Member>& out);
  // The open archive's length in bytes.
  int64_t size() const { return size_; }
  // Copies length bytes at position of the archive to dst; false when they do not lie in it.
  bool read_data(uint32_t position, uint32_t length, uint8_t* dst);

 private:
  void reset();
  bool read_header(int64_t pos);
  // Reads n bytes at pos through the read-ahead window, which never reaches past limit.
  bool read_record(int64_t pos, uint8_t* dst, size_t n, int64_t limit);

  // Reads up to n bytes at pos from the file or the memory; the count read, -1 on failure.
  int64_t read_at(int64_t pos, void* dst, size_t n);

  File file_;
  std::vector<Piece> pieces_;  // in offset order, without overlaps
  size_t memory_size_ = 0;
  bool in_memory_ = false;
  int64_t size_ = 0;
  HeaderTemplate header_;
  RecordTemplate record_;
  std::vector<uint8_t> header_block_;  // the header's bytes inside the file; the rest reads as 0
  std::vector<uint8_t> record_buf_;
  int64_t count_ = -1;
  int64_t fat_pos_ = 0, fat_len_ = 0;
  int32_t data_disp_ = 0;
  // The extensions: numbers big-endian, lengths from the next record's data position (the
  // count then includes an end record that is not listed), data positions in units of scale_.
  bool big_ = false;
  bool length_from_next_ = false;
  bool last_to_end_ = false;  // LengthFromNext without an end record: the last member runs to the end
  uint32_t scale_ = 1;
  std::vector<uint8_t> next_buf_;
  int64_t top_ = 0, bottom_ = 0;
  uint32_t data_cursor_ = 0;  // 32-bit like the positions it yields
  int64_t record_pos_ = 0;
  int64_t index_ = 0;
  int64_t listed() const { return length_from_next_ && !last_to_end_ ? count_ - 1 : count_; }
  // A record with a Z name at pos, read into dst (record_.size bytes, zero past the record): its
  // length, or -1 when its name has no zero byte before limit or the field's end.
  int64_t read_variable(int64_t pos, uint8_t* dst, int64_t limit);
  // Count=FirstPos, and records of varying length: the FAT's count and length found by reading it.
  bool measure_fat(bool first_pos, std::string* why);
  // The length of the record at pos: fixed, or as read_variable finds it.
  int64_t record_length(int64_t pos, uint8_t* dst, int64_t limit);

  // Read-ahead over the FAT, so that listing costs one system call per window, not per record.
  std::vector<uint8_t> window_;
  int64_t window_pos_ = 0;
  size_t window_len_ = 0;
};

// A description tried on a file and not accepted, and why.
struct Refusal {
  std::string section;
  std::string reason;
};

// Tries the descriptions of the file at ini_path on the open archive in file order, as a host's
// IsArchive asks: the first whose trial succeeds and which has identification bytes or passes
// the plausibility check is accepted, with the listing at its first member. Returns its index,
// or -1. refused (when given) receives every description tried before, with the reason.
int32_t recognise(Archive& archive, const std::string& ini_path, std::vector<Refusal>* refused = nullptr);

}  // namespace kestel::resource
