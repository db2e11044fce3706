/*
 * Turns the text of a description into usable values. The two template parsers share parse_fields,
 * which walks the codes through read_code and gives each field its offset; field_value and
 * id_matches then apply those fields to a block of bytes. section_names lists the descriptions of
 * a file in the order that format indexes count in, and a Description looks up one section's keys
 * in a loaded document at each call, without changing anything.
 */
#include "description.h"

#include <algorithm>
#include <limits>

namespace kestel::resource {
namespace {

constexpr int64_t kMaxWidth = std::numeric_limits<int32_t>::max();
constexpr uint32_t kNameListSize = 8192;

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Code { Count, FatPos, FatLen, Id, Name, ZName, Length, Data, Filler };

// Reads the code at text[i] for a header (FP, FL, C, I, S, R) or record (N, L, D, S) template.
bool read_code(std::string_view text, size_t& i, bool header, Code& code) {
  char c = upper(text[i++]);
  if (header) {
    switch (c) {
      case 'C': code = Code::Count; return true;
      case 'I': code = Code::Id; return true;
      case 'S':
      case 'R': code = Code::Filler; return true;
      case 'F':
        if (i == text.size()) return false;
        c = upper(text[i++]);
        if (c == 'P') code = Code::FatPos;
        else if (c == 'L') code = Code::FatLen;
        else return false;
        return true;
      default: return false;
    }
  }
  switch (c) {
    case 'N': code = Code::Name; return true;
    case 'Z': code = Code::ZName; return true;
    case 'L': code = Code::Length; return true;
    case 'D': code = Code::Data; return true;
    case 'S': code = Code::Filler; return true;
    default: return false;
  }
}

// Walks the fields in order, handing each with its offset to on_field; returns the total width,
// or -1 when the template is invalid.
template <class OnField>
int32_t parse_fields(std::string_view text, bool header, OnField on_field) {
  // FP4C2S2 calls on_field with offsets 0, 4 and 6 and returns 8. A code without digits has width
  // 0 and so counts as absent. on_field may already have run when -1 is returned, so callers must
  // collect into a local and copy it out on success.
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    Code code;
    if (!read_code(text, i, header, code)) return -1;
    int64_t width = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      width = width * 10 + (text[i] - '0');
      // Checked after each digit, so width is never above the int32_t range when it is multiplied
      // by 10.
      if (width > kMaxWidth) return -1;
    }
    if (total + width > kMaxWidth) return -1;
    on_field(code, Field{int32_t(total), int32_t(width)});
    total += width;
  }
  return total == 0 ? -1 : int32_t(total);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // anything else counts as 0
}

// Callers widen the offset before adding to it, so a field near the int32_t limit cannot wrap
// round into the block.
uint8_t block_byte(ByteView block, int64_t offset) {
  return offset < int64_t(block.size()) ? block.u8(size_t(offset)) : 0;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

bool parse_header_template(std::string_view text, HeaderTemplate& out) {
  HeaderTemplate t;
  int32_t size = parse_fields(text, true, [&](Code code, Field f) {
    switch (code) {
      case Code::Count: t.count = f; break;
      case Code::FatPos: t.fat_pos = f; break;
      case Code::FatLen: t.fat_len = f; break;
      case Code::Id: t.id = f; break;
      default: break;
    }
  });
  if (size < 0) return false;
  t.size = size;
  out = t;
  return true;
}

// D4L4Z32 is accepted: the name at 8 with width 32 ends at 40, the full size. Z32D4 is refused, as
// the name ends at 32 of 36. N and Z share t.name, so the later one also decides variable. out
// keeps its old value on failure.
bool parse_record_template(std::string_view text, RecordTemplate& out) {
  RecordTemplate t;
  int32_t size = parse_fields(text, false, [&](Code code, Field f) {
    switch (code) {
      case Code::Name:
        t.name = f;
        t.variable = false;
        break;
      case Code::ZName:
        t.name = f;
        t.variable = f.width > 0;
        break;
      case Code::Length: t.length = f; break;
      case Code::Data: t.data = f; break;
      default: break;
    }
  });
  if (size < 0) return false;
  // A record that ends with its name's zero byte can hold no field after the name.
  if (t.variable && t.name.offset + t.name.width != size) return false;
  t.size = size;
  out = t;
  return true;
}

uint32_t field_value(ByteView block, Field field, bool big_endian) {
  uint32_t v = 0;
  // The cap keeps each shift at 24 bits or less. Bytes 12 34 in a 2-byte field read as 0x3412, or
  // as 0x1234 when big_endian.
  const int32_t n = std::min<int32_t>(field.width, 4);
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t b = block_byte(block, int64_t(field.offset) + k);
    v |= big_endian ? b << (8 * (n - 1 - k)) : b << (8 * k);
  }
  return v;
}

bool id_matches(std::string_view id, ByteView block, Field field) {
  int64_t n = 0;  // token index = byte index in the field
  size_t i = 0;
  while (i < id.size() && n < field.width) {
    while (i < id.size() && (id[i] == ' ' || id[i] == '\t')) ++i;
    if (i == id.size()) break;
    size_t end = i;
    while (end < id.size() && id[end] != ' ' && id[end] != '\t') ++end;
    std::string_view token = id.substr(i, end - i);
    i = end;
    bool any = token[0] == '?' || (token.size() > 1 && token[1] == '?');
    if (!any) {
      int value = hex_digit(token[0]) << 4 | (token.size() > 1 ? hex_digit(token[1]) : 0);
      if (block_byte(block, int64_t(field.offset) + n) != value) return false;
    }
    ++n;
  }
  return true;
}

// Stricter than id_matches, since each byte of the width must be fixed. On false, out holds the
// bytes found so far: 4B 45 with width 3 leaves two.
bool id_bytes(std::string_view id, int32_t width, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (int32_t(out.size()) < width) {
    while (i < id.size() && (id[i] == ' ' || id[i] == '\t')) ++i;
    if (i == id.size()) return false;
    size_t end = i;
    while (end < id.size() && id[end] != ' ' && id[end] != '\t') ++end;
    std::string_view token = id.substr(i, end - i);
    i = end;
    if (token[0] == '?' || (token.size() > 1 && token[1] == '?')) return false;
    out.push_back(uint8_t(hex_digit(token[0]) << 4 | (token.size() > 1 ? hex_digit(token[1]) : 0)));
  }
  return true;
}

std::string description_path(const std::string& module) {
  // Only a dot in the file name counts, so that a dot in a directory name is left alone.
  size_t slash = module.find_last_of("/\\");
  // mods/reader.so becomes mods/reader.ini. In lib.d/reader the dot at 3 lies before the slash at
  // 5, so the result is lib.d/reader.ini.
  size_t dot = module.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return module + ".ini";
  return module.substr(0, dot + 1) + "ini";
}

std::vector<std::string> section_names(const std::string& ini_path) {
  std::vector<char> buf(kNameListSize);
  uint32_t used = ini::get_section_names(ini_path, buf.data(), kNameListSize);
  std::vector<std::string> names;
  uint32_t i = 0;
  while (i < used) {
    std::string name(buf.data() + i);
    // Steps over the name and its zero. After a whole last name i equals used; a cut name has its
    // zero beyond the counted bytes, so i ends one higher, which the test below looks for.
    i += uint32_t(name.size()) + 1;
    names.push_back(std::move(name));
  }
  // A list too long for the buffer ends in a name cut to end on the last byte but one, which
  // names no description.
  if (used == kNameListSize - 2 && i == kNameListSize - 1 && !names.empty()) names.pop_back();
  return names;
}

// def stands in for an absent key only: an empty value stays empty, unlike in integer(). The limit
// cuts def as well.
std::string Description::text(std::string_view key, size_t limit, std::string_view def) const {
  const std::string* value = doc_->find(section_, key);
  std::string_view v = value ? std::string_view(*value) : def;
  return std::string(v.substr(0, limit));
}

int32_t Description::integer(std::string_view key, int32_t def) const {
  const std::string* value = doc_->find(section_, key);
  return value && !value->empty() ? ini::parse_int(*value) : def;  // empty reads as absent
}

// big is false for an unknown word too, so the return value has to be checked before big is relied
// on.
bool Description::big_endian(bool& big) const {
  const std::string* value = doc_->find(section_, "ByteOrder");
  big = value && equal_nocase(*value, "Big");
  return !value || value->empty() || big || equal_nocase(*value, "Little");
}

bool Description::count_from_first_pos() const {
  const std::string* value = doc_->find(section_, "Count");
  return value && equal_nocase(*value, "FirstPos");
}

Position Description::position(std::string_view key) const {
  const std::string* value = doc_->find(section_, key);
  if (!value) return {};
  if (equal_nocase(*value, "Top")) return {Position::Top};
  if (equal_nocase(*value, "Bottom")) return {Position::Bottom};
  int32_t v = ini::parse_int(*value);
  if (v == std::numeric_limits<int32_t>::max()) return {};  // the "not given" mark
  return {Position::Offset, v};
}

}  // namespace kestel::resource
