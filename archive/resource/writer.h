// Archives written from their descriptions: where every field of a description's header and
// records follows from the members (count, FAT position and length, data positions, lengths,
// names), the same description that reads an archive lays a new one out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/new_members.h"
#include "description.h"
#include "platform/bytes.h"

namespace kestel::resource {

// Whether archives of the description can be written; why (when given) says what cannot be
// derived.
bool writable(const Description& d, std::string* why = nullptr);

// Member names in one block: the i-th runs from end(i - 1) to end(i).
class NameList {
 public:
  void reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    text_.reserve(bytes);
  }
  void add(std::string_view name) {
    text_.append(name);
    ends_.push_back(text_.size());
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  // The i-th name's bytes, to be changed in place (its length stays).
  char* bytes(size_t i) { return text_.data() + (i == 0 ? 0 : ends_[i - 1]); }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

// An archive laid out: the blocks before the first member's data and after the last (header,
// FAT), where each member's data goes, and the names as the records hold them. What lies
// between the members is zero padding.
struct Layout {
  std::vector<uint8_t> head, tail;
  size_t data_end = 0;  // where tail begins
  size_t size = 0;      // the archive's length
  size_t padding = 1;   // the most zero bytes between two members
  std::vector<size_t> positions;
  NameList names;
};

// Lays out members of these names ('/' between folders) and lengths, in this order.
archive::WriteFailure lay_out(const Description& d, NameList names,
                              const std::vector<uint32_t>& lengths, Layout& out);

class Archive;

// WriteArchive: the archive of the description at index written at path, whole or not at all,
// from members given as bytes, as files, or as members of source (the archive open in the
// module; null when none is). overwrite_in_place: Delete's case, the source archive written
// anew where the system cannot replace a file that is held open (Windows). written, when given,
// receives the archive's bytes.
archive::WriteFailure write_archive(const std::string& ini_path, int32_t index, const ArcNewMember* members,
                                    int32_t count, Archive* source, const std::string& path,
                                    bool overwrite_in_place = false, std::vector<uint8_t>* written = nullptr);

}  // namespace kestel::resource
