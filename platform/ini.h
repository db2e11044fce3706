// INI files with the semantics of the Windows profile functions, checked against them: lines end
// at CR, LF or CR LF; case-insensitive section and key names; blanks around names and values
// trimmed and one pair of matching quotes dropped from a value; a section header runs to the
// last ']' of its line; only lines with '=' hold keys (there is no other comment syntax); keys
// before the first header are in a section without a name; the first section and key of a name
// win; integers read with an optional sign and base prefix up to the first other character.
//
// Reads go through a cache keyed by path and checked against the file's size and modification
// time at every call, so reading hundreds of keys parses a file once while a changed file still
// takes effect at the next call. A file that does not exist reads as empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestel::ini {

class Document {
 public:
  static Document parse(std::string_view text);

  // Section names in file order, as written (trimmed).
  const std::vector<std::string>& section_names() const { return names_; }
  // The value of the first key of that name in the first section of that name, or null.
  const std::string* find(std::string_view section, std::string_view key) const;
  bool has_section(std::string_view section) const;
  // Every key of the section listed index-th in section_names(), in file order, repeated
  // ones included: lower-case name, value.
  const std::vector<std::pair<std::string, std::string>>& section_keys(size_t index) const {
    return sections_[listed_[index]].keys;
  }

 private:
  struct Section {
    std::vector<std::pair<std::string, std::string>> keys;  // lower-case key, value
  };
  std::vector<std::string> names_;
  std::vector<Section> sections_;
  std::vector<size_t> listed_;  // the section of each listed name
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> first section
};

// The parsed file (cached); an empty document when the file cannot be read.
std::shared_ptr<const Document> load(const std::string& path);

// Section names into buf (sections without a name left out): each with its terminating zero,
// then a final zero; returns the bytes written without the final zero. A buffer too small for
// all holds the names that fit and the start of the next, and the result is size - 2, as the
// system's function has it. size 1 writes only a zero.
uint32_t get_section_names(const std::string& path, char* buf, uint32_t size);

// The value (or def when the key is absent) cut to size - 1 characters plus a zero.
// Returns the characters copied.
uint32_t get_string(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view def, char* buf, uint32_t size);
std::string get_string(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def = {});

// def when the key is absent or its value empty, otherwise parse_int of its value.
int32_t get_int(const std::string& path, std::string_view section, std::string_view key,
                int32_t def);

// An optional sign, then digits (decimal, or after 0x, 0o or 0b hexadecimal, octal, binary),
// stopping at the first other character; no digits is 0. Wraps around on overflow as a 32-bit
// integer, as the Windows reader does.
int32_t parse_int(std::string_view text);

// The text with key=value set in the section, the section made when missing, every other line
// as it stands (what files/ini_write.h saves).
std::string with_value(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value);
// Drops what the cache holds of path, once the file has changed.
void forget(const std::string& path);

}  // namespace kestel::ini
