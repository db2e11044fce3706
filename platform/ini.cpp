#include "ini.h"

#include <algorithm>
#include <mutex>

#include "file.h"

namespace kestel::ini {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The profile reader drops the trailing blanks of a default, not the leading ones.
std::string_view trim_default(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits text into lines without their line ends. A line ends at CR, at LF or at CR LF, as the
// profile reader has it (a file of bare CRs holds as many lines as one of LFs).
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(pos, end - pos));
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

// "[name]" -> name, up to the last ']' of the line (text after it is passed over); false for
// any other line, also for a '[' line without ']', which the profile reader ignores.
bool section_header(std::string_view line, std::string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  name = trim(line.substr(1, close - 1));
  return true;
}

struct CacheEntry {
  FileStamp stamp;
  std::shared_ptr<const Document> doc;
};

std::mutex cache_mutex;
std::unordered_map<std::string, CacheEntry> cache;

}  // namespace

Document Document::parse(std::string_view text) {
  Document d;
  // Keys before the first header belong to a section without a name, as they do for the
  // profile reader; it comes first, so a later "[]" is never the one found.
  d.sections_.emplace_back();
  d.index_.try_emplace(std::string(), 0);
  Section* current = &d.sections_.back();
  for_each_line(text, [&](std::string_view line) {
    std::string_view name;
    if (section_header(line, name)) {
      // Sections without a name are not listed.
      if (!name.empty()) {
        d.names_.emplace_back(name);
        d.listed_.push_back(d.sections_.size());
      }
      d.sections_.emplace_back();
      current = &d.sections_.back();
      d.index_.try_emplace(lower(name), d.sections_.size() - 1);
      return;
    }
    // Only a line with '=' holds a key; there is no comment syntax beyond that, so ";x=1" is
    // the key ";x", which no lookup of x finds.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // The profile reader drops one pair of matching quotes around a value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->keys.emplace_back(lower(key), std::string(value));
  });
  return d;
}

bool Document::has_section(std::string_view section) const {
  return index_.count(lower(trim(section))) != 0;
}

const std::string* Document::find(std::string_view section, std::string_view key) const {
  auto it = index_.find(lower(trim(section)));
  if (it == index_.end()) return nullptr;
  std::string_view k = trim(key);
  for (const auto& [name, value] : sections_[it->second].keys)
    if (equal_nocase(name, k)) return &value;
  return nullptr;
}

std::shared_ptr<const Document> load(const std::string& path) {
  const FileStamp stamp = file_stamp(path);
  std::lock_guard lock(cache_mutex);
  CacheEntry& e = cache[path];
  if (e.doc && e.stamp == stamp) return e.doc;
  std::vector<uint8_t> bytes;
  if (stamp.exists) read_file(path, bytes);
  e.doc = std::make_shared<const Document>(
      Document::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  e.stamp = stamp;
  return e.doc;
}

uint32_t get_section_names(const std::string& path, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  if (size == 1) {
    buf[0] = 0;
    return 0;
  }
  auto doc = load(path);
  // As the profile reader fills a buffer that is too small: the names that fit, then as much
  // of the next as leaves room for its zero and the list's, and the result size - 2.
  uint32_t used = 0, room = size - 1;
  for (const std::string& name : doc->section_names()) {
    const size_t need = name.size() + 1;
    if (need > room) {
      if (room > 0) {
        std::copy_n(name.begin(), room - 1, buf + used);
        used += room - 1;
        buf[used++] = 0;
      }
      buf[used] = 0;
      return size - 2;
    }
    std::copy(name.begin(), name.end(), buf + used);
    used += uint32_t(name.size());
    buf[used++] = 0;
    room -= uint32_t(need);
  }
  buf[used] = 0;
  // A list whose final zero takes the last byte is reported as cut, too.
  return used + 1 == size ? size - 2 : used;
}

uint32_t get_string(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view def, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  std::string_view v = value ? std::string_view(*value) : trim_default(def);
  uint32_t n = uint32_t(std::min<size_t>(v.size(), size - 1));
  std::copy_n(v.data(), n, buf);
  buf[n] = 0;
  return n;
}

std::string get_string(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def) {
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  return value ? *value : std::string(trim_default(def));
}

int32_t parse_int(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A prefix names the base as the system's integer reader takes it: 0x, 0o, 0b.
  uint32_t base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    const char p = char(text[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) text.remove_prefix(2);
  }
  uint32_t v = 0;
  for (char c : text) {
    const char l = char(c | 0x20);
    const uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : l >= 'a' && l <= 'f' ? uint32_t(l - 'a' + 10) : 99;
    if (digit >= base) break;
    v = v * base + digit;
  }
  return int32_t(negative ? 0u - v : v);
}

int32_t get_int(const std::string& path, std::string_view section, std::string_view key,
                int32_t def) {
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  // An empty value reads as absent.
  return value && !value->empty() ? parse_int(*value) : def;
}

std::string with_value(std::string_view text, std::string_view section, std::string_view key,
                       std::string_view value) {
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string entry = std::string(trim(key)) + "=" + std::string(trim(value));

  std::string out;
  out.reserve(text.size() + entry.size() + section.size() + 8);
  bool in_section = false, seen_section = false, done = false;
  size_t section_end = std::string::npos;  // where the wanted section's last key line ended
  for_each_line(text, [&](std::string_view line) {
    std::string_view name;
    if (section_header(line, name)) {
      in_section = !seen_section && equal_nocase(name, trim(section));
      if (in_section) seen_section = true;
    } else if (in_section && !done) {
      std::string_view t = trim(line);
      if (!t.empty() && t.front() != ';' && equal_nocase(trim(t.substr(0, t.find('='))), trim(key))) {
        out += entry;
        out += eol;
        done = true;
        section_end = std::string::npos;
        return;
      }
    }
    out.append(line.data(), line.size());
    out += eol;
    if (in_section && !done && !trim(line).empty()) section_end = out.size();
  });
  if (!done) {
    if (seen_section && section_end != std::string::npos) {
      out.insert(section_end, entry + eol);
    } else {
      if (!out.empty() && out.size() >= eol.size() && out.compare(out.size() - eol.size(), eol.size(), eol) != 0)
        out += eol;
      out += '[';
      out += trim(section);
      out += ']';
      out += eol;
      out += entry;
      out += eol;
    }
  }
  return out;
}

void forget(const std::string& path) {
  std::lock_guard lock(cache_mutex);
  cache.erase(path);
}

}  // namespace kestel::ini
