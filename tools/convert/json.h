// A small JSON text builder for the one-object-per-line output of info --json, list --json and
// the sheet atlas.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#ifndef KESTEL_CONVERT_VERSION
#define KESTEL_CONVERT_VERSION "0"
#endif

namespace kestel::convert {

// Length of the well-formed UTF-8 sequence at text[i], 0 when the bytes there are none (a
// stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut end).
inline size_t utf8_sequence(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t c = at(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  const uint8_t second = at(i + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second > 0x8F))
    return 0;
  return n;
}

// The text as a JSON string, always valid UTF-8. File names are bytes: a byte that is not part
// of well-formed UTF-8 is written as the escape \udcXX of its value, the form Python's
// "surrogateescape" gives such a byte, so os.fsencode turns the string back into the name.
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    const size_t n = utf8_sequence(text, i);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Members are added in order; the builder writes the separators.
class JsonObject {
 public:
  JsonObject() = default;
  // An object of the program's own output, whose first key names the version of the program
  // that wrote it (as ImageMagick's JSON does), so that readers can tell its form.
  static JsonObject record() { return JsonObject().str("version", KESTEL_CONVERT_VERSION); }

  JsonObject& raw(std::string_view key, std::string_view json) {
    text_ += text_.size() > 1 ? "," : "";
    text_ += json_string(key);
    text_ += ":";
    text_ += json;
    return *this;
  }
  JsonObject& str(std::string_view key, std::string_view value) { return raw(key, json_string(value)); }
  JsonObject& num(std::string_view key, int64_t value) { return raw(key, std::to_string(value)); }
  std::string done() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace kestel::convert
