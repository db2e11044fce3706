/*
 * Turns a Manifest into tab-separated text and reads such text back. Writing passes fields through
 * escape, so a tab or line break inside a name cannot be taken for a separator; reading splits on
 * the raw separators first and only then undoes the escapes. A member's path must also pass
 * safe_relative before the member is stored. Parsing stops at the first bad line and reports its
 * number through why.
 */
#include "tools/convert/manifest.h"

#include <cstdio>

namespace kestel::convert {
namespace {

constexpr std::string_view kFirstLine = "kestel-archive-manifest 1";

// The loop variable is unsigned so that bytes from 0x80 up compare as large values and print as
// two hex digits. With high_bytes false they pass through unchanged, which keeps UTF-8 paths
// readable.
void escape(std::string& out, std::string_view text, bool high_bytes) {
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (high_bytes && c >= 0x80)) {
      // Backslash, x, two digits and the terminating zero: five bytes.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and fails the whole field.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // At this point i is on the x, so three characters must remain. For \x41, hi is 4 and lo
        // is 1, giving byte 0x41; i then moves to the last digit and the loop steps past it.
        if (text.size() - i < 3) return false;
        const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Relative, '/'-separated, no empty name, no "." or ".." component.
bool safe_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part also catches doubled and trailing slashes: "a//b" and "a/" are both refused.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string manifest_text(const Manifest& manifest) {
  std::string out(kFirstLine);
  out += "\nformat\t";
  escape(out, manifest.format, false);
  out += '\n';
  for (const ManifestMember& m : manifest.members) {
    out += "member\t";
    escape(out, m.name, true);
    out += '\t';
    escape(out, m.path, false);
    out += '\n';
  }
  return out;
}

// Out is reset first and filled as lines are read, so after a failure it may hold the members
// before the bad line.
bool parse_manifest(std::string_view text, Manifest& out, std::string& why) {
  out = Manifest{};
  size_t line_no = 0, start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    // Accepts CRLF files. A carriage return that belongs to a field is written as \r, so none is
    // lost here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&](const std::string& what) {
      why = "line " + std::to_string(line_no) + ": " + what;
      return false;
    };
    if (first) {
      if (line != kFirstLine) return fail("not a manifest (it begins with \"" + std::string(kFirstLine) + "\")");
      first = false;
      continue;
    }
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    const std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (key == "format") {
      if (!unescape(rest, out.format)) return fail("a bad escape in the format");
    } else if (key == "member") {
      const size_t second = rest.find('\t');
      if (tab == std::string_view::npos || second == std::string_view::npos) return fail("a member needs a name and a file");
      ManifestMember m;
      if (!unescape(rest.substr(0, second), m.name) || !unescape(rest.substr(second + 1), m.path))
        return fail("a bad escape");
      // Tested after unescaping, so that a ".." spelled \x2E\x2E is refused too.
      if (!safe_relative(m.path)) return fail(m.path + ": a file outside the manifest's folder");
      out.members.push_back(std::move(m));
    } else {
      return fail("unknown line");
    }
  }
  if (first) {
    why = "empty: not a manifest";
    return false;
  }
  return true;
}

}  // namespace kestel::convert
