// Archive descriptions: the templates that lay out header blocks and FAT records, the
// identification bytes, and typed access to one description's keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/ini.h"

namespace kestel::resource {

// A field of a template; width 0 means the template has no such field.
struct Field {
  int32_t offset = 0;
  int32_t width = 0;
  bool present() const { return width > 0; }
};

struct HeaderTemplate {
  Field count, fat_pos, fat_len, id;
  int32_t size = 0;  // header length
};

struct RecordTemplate {
  Field name, length, data;
  int32_t size = 0;  // record length; with a Z name the longest a record can be
  // The name is a Z field: it ends at its first zero byte, and so does the record (Z is last).
  bool variable = false;
};

// False for any character that is not a field of the template's kind, for widths that do not
// fit a signed 32-bit sum, and for a total width of 0. A repeated code keeps its last field.
bool parse_header_template(std::string_view text, HeaderTemplate& out);
bool parse_record_template(std::string_view text, RecordTemplate& out);

// The field's first four bytes as a number, little-endian unless big_endian; bytes past the
// block read as 0.
uint32_t field_value(ByteView block, Field field, bool big_endian = false);

// Whether the identification field holds the bytes the ID tokens ask for.
bool id_matches(std::string_view id, ByteView block, Field field);

// The bytes the ID tokens fix for a field of width bytes; false when a token leaves its byte
// open ("??") or there are fewer tokens than bytes.
bool id_bytes(std::string_view id, int32_t width, std::vector<uint8_t>& out);

// HeaderPos / FatPos: a placement word, an offset (negative counts from the end), or nothing.
struct Position {
  enum Kind { None, Top, Bottom, Offset } kind = None;
  int32_t offset = 0;
};

// The description file of a module: its path with the file name's extension replaced by
// "ini" (".ini" appended when the name has none).
std::string description_path(const std::string& module);

// The section names of the description file, as far as they fit the 8192-byte name list.
std::vector<std::string> section_names(const std::string& ini_path);

// One section of the description file, read through the INI layer's cache.
class Description {
 public:
  Description(const std::string& ini_path, std::string section)
      : doc_(ini::load(ini_path)), section_(std::move(section)) {}

  const std::string& section() const { return section_; }
  // The key's text cut to limit characters; def when the key is absent.
  std::string text(std::string_view key, size_t limit, std::string_view def = {}) const;
  int32_t integer(std::string_view key, int32_t def) const;
  Position position(std::string_view key) const;
  // ByteOrder: false when the value is neither Little nor Big (absent or empty is Little).
  bool big_endian(bool& big) const;
  // Count=FirstPos: the count is found from where the first member's data begins.
  bool count_from_first_pos() const;

 private:
  std::shared_ptr<const ini::Document> doc_;
  std::string section_;
};

}  // namespace kestel::resource
