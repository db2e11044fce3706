#include "ini.h"

#include <algorithm>
#include <mutex>

#include "file.h"

namespace kestel::ini {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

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

// Splits text into lines without their line ends.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = end + 1;
  }
}

// "[name]" -> name; false for any other line.
bool section_header(std::string_view line, std::string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.find(']');
  name = trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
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
  Section* current = nullptr;
  for_each_line(text, [&](std::string_view line) {
    std::string_view name;
    if (section_header(line, name)) {
      d.names_.emplace_back(name);
      d.sections_.emplace_back();
      current = &d.sections_.back();
      d.index_.try_emplace(lower(name), d.sections_.size() - 1);
      return;
    }
    line = trim(line);
    if (!current || line.empty() || line.front() == ';') return;
    size_t eq = line.find('=');
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(line.substr(eq + 1));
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
  auto doc = load(path);
  uint32_t used = 0;
  for (const std::string& name : doc->section_names()) {
    // The name, its zero, and room for the final zero.
    if (name.size() + 2 > size - used) break;
    std::copy(name.begin(), name.end(), buf + used);
    used += uint32_t(name.size());
    buf[used++] = 0;
  }
  buf[used] = 0;
  return used;
}

uint32_t get_string(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view def, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  std::string_view v = value ? std::string_view(*value) : trim(def);
  uint32_t n = uint32_t(std::min<size_t>(v.size(), size - 1));
  std::copy_n(v.data(), n, buf);
  buf[n] = 0;
  return n;
}

std::string get_string(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def) {
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  return value ? *value : std::string(trim(def));
}

int32_t parse_int(std::string_view text) {
  text = trim(text);
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10u + uint32_t(c - '0');
  }
  return int32_t(negative ? 0u - v : v);
}

int32_t get_int(const std::string& path, std::string_view section, std::string_view key,
                int32_t def) {
  auto doc = load(path);
  const std::string* value = doc->find(section, key);
  return value ? parse_int(*value) : def;
}

bool write_string(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value) {
  std::vector<uint8_t> bytes;
  read_file(path, bytes);  // a missing file is written anew
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
  if (!write_file_replacing(path, out.data(), out.size())) return false;
  std::lock_guard lock(cache_mutex);
  cache.erase(path);
  return true;
}

bool write_int(const std::string& path, std::string_view section, std::string_view key,
               int32_t value) {
  return write_string(path, section, key, std::to_string(value));
}

}  // namespace kestel::ini
