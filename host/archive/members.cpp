#include "host/archive/members.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "files/output_tree.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace kestel::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_line_break(char c) { return c == '\r' || c == '\n'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Separators made one, as the list match takes them.
std::string unify_separators(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::string oem_codepage_from_environment() {
  if (kOemTextIsNative) return {};
  const char* cp = std::getenv("OSTRAK_OEMCP");
  if (!cp || !*cp) return "CP866";
  std::string name;
  for (const char* p = cp; *p; ++p) name += ascii_lower(*p);
  if (name == "utf-8" || name == "utf8") return {};
  return cp;
}

std::string oem_to_utf8(std::string_view text, const std::string& codepage) {
  // OEM code pages keep ASCII as it is, which spares a converter for most names.
  if (codepage.empty() || is_ascii(text)) return std::string(text);
  return convert_codepage_lossy(text, codepage.c_str(), "UTF-8");
}

std::string_view member_name(const ArcItem& item) {
  return {item.Name, strnlen(item.Name, sizeof item.Name)};
}

std::string flat_output_path(std::string_view name) {
  size_t cut = name.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::optional<std::string> tree_output_path(std::string_view name) {
  size_t start = 0;
  if (name.size() >= 2 && name[1] == ':' && ascii_lower(name[0]) >= 'a' && ascii_lower(name[0]) <= 'z')
    start = 2;
  while (start < name.size() && is_separator(name[start])) ++start;
  std::string path(name.substr(start));
  size_t begin = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (i - begin == 2 && path[begin] == '.' && path[begin + 1] == '.') return std::nullopt;
    if (i < path.size()) path[i] = '/';
    begin = i + 1;
  }
  return path;
}

std::string directory_part(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool list_selects(std::string_view list, std::string_view name) {
  size_t line = 0;
  for (;;) {
    size_t i = 0;
    for (;; ++i) {
      if (line + i >= list.size()) return true;
      char c = list[line + i];
      if (is_line_break(c) || c == '*') return true;
      if (i >= name.size()) break;
      char m = name[i];
      if (c != m && !(is_separator(c) && is_separator(m))) break;
    }
    size_t next = line + i;
    while (next < list.size() && !is_line_break(list[next])) ++next;
    if (next < list.size()) ++next;
    if (next < list.size() && is_line_break(list[next])) ++next;
    if (next >= list.size()) return false;
    line = next;
  }
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
      continue;
    }
    out += '\\';
    switch (c) {
      case '\a': out += 'a'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      case '\v': out += 'v'; break;
      default:
        out += char('0' + (c >> 6));
        out += char('0' + (c >> 3 & 7));
        out += char('0' + (c & 7));
    }
  }
  return out;
}

ListIndex::ListIndex(std::string_view list) {
  // The lines as list_selects walks them: each up to its break or '*'.
  std::vector<std::string> lines;
  size_t line = 0;
  for (;;) {
    size_t end = line;
    while (end < list.size() && !is_line_break(list[end]) && list[end] != '*') ++end;
    lines.push_back(unify_separators(list.substr(line, end - line)));
    size_t next = end;
    while (next < list.size() && !is_line_break(list[next])) ++next;
    if (next < list.size()) ++next;
    if (next < list.size() && is_line_break(list[next])) ++next;
    if (next >= list.size()) break;
    line = next;
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // Sorted, a line that another begins with follows it; keeping only lines that no kept line
  // begins leaves a set in which no line begins another.
  for (std::string& l : lines) {
    if (l.empty()) all_ = true;
    if (!prefixes_.empty() && l.compare(0, prefixes_.back().size(), prefixes_.back()) == 0) continue;
    prefixes_.push_back(std::move(l));
  }
}

bool ListIndex::selects(std::string_view name) const {
  if (all_) return true;
  const std::string key = unify_separators(name);
  // In a set where no line begins another, a line that begins the name is the greatest line
  // not after it: any line between the two would differ from the name before that line ends.
  auto it = std::upper_bound(prefixes_.begin(), prefixes_.end(), key);
  if (it == prefixes_.begin()) return false;
  --it;
  return key.compare(0, it->size(), *it) == 0;
}

Selection::Selection(std::string argument) : argument_(std::move(argument)) {
  is_list_ = !argument_.empty() && argument_[0] == '@';
}

Selection::Status Selection::load() {
  if (!is_list_) return Status::Ready;
  if (status_) return *status_;
  try {
    std::vector<uint8_t> bytes;
    if (!read_file(argument_.substr(1), bytes)) return *(status_ = Status::CantOpen);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    list_.emplace(std::string_view(text, bytes.empty() ? 0 : strnlen(text, bytes.size())));
  } catch (const std::bad_alloc&) {
    return *(status_ = Status::NoMemory);
  } catch (const std::length_error&) {
    return *(status_ = Status::NoMemory);
  }
  return *(status_ = Status::Ready);
}

bool Selection::matches(std::string_view name) const {
  if (!is_list_) return same_name_ignoring_case(argument_, name);
  return list_ && list_->selects(name);
}

bool Selection::selects(std::string_view oem_name, std::string_view utf8_name) const {
  return matches(oem_name) || (utf8_name != oem_name && matches(utf8_name));
}

WriteStatus write_member(ByteView archive, int64_t position, uint32_t length, OutputTree& tree,
                         const std::string& path) {
  // An empty member reads nothing, so even a stray position gives its (empty) file.
  if (length > 0 && (position < 0 || !archive.has(size_t(position), length)))
    return WriteStatus::OutsideArchive;
  const uint8_t* data = length > 0 ? archive.data() + position : nullptr;
  switch (tree.write(path, data, length, Existing::Replace)) {
    case OutputError::None: return WriteStatus::Written;
    case OutputError::Write: return WriteStatus::WriteFailed;
    default: return WriteStatus::CantCreate;
  }
}

int32_t KESTEL_HOSTCALL keep_in_memory(void* sink, const void* data, int32_t size) {
  auto& s = *static_cast<MemorySink*>(sink);
  if (size < 0 || int64_t(s.out.size()) + size > s.limit) {
    s.over = true;
    return 0;
  }
  try {
    s.out.insert(s.out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

namespace {

// Members up to this size are unpacked in memory before their file is made.
constexpr int64_t kHeldInMemory = int64_t(1) << 20;

int32_t KESTEL_HOSTCALL append_to_tree(void* sink, const void* data, int32_t size) {
  return size >= 0 && static_cast<OutputTree*>(sink)->append(data, size_t(size)) ? 1 : 0;
}

WriteStatus status_of(OutputError error) {
  switch (error) {
    case OutputError::None: return WriteStatus::Written;
    case OutputError::Write: return WriteStatus::WriteFailed;
    default: return WriteStatus::CantCreate;
  }
}

}  // namespace

WriteStatus write_unpacked_member(const ModuleEntries& module, const std::string& member_name, OutputTree& tree,
                                  const std::string& path, int32_t& code) {
  code = 0;
  if (module.extract_to) {
    // Either way a member the module fails part way leaves nothing under the name. One of a
    // piece's size is held in memory until the module gave all of it, then written under its
    // name (the fewest calls to the system); a larger one streams into a file named once whole.
    std::vector<uint8_t> bytes;
    MemorySink held{bytes, kHeldInMemory};
    code = module.extract_to(member_name.c_str(), keep_in_memory, &held);
    if (code == 0) return status_of(tree.write(path, bytes.data(), bytes.size(), Existing::Replace));
    if (!held.over) return WriteStatus::ModuleFailed;
    bytes = {};
    if (OutputError e = tree.begin(path, Existing::Replace, Appear::Whole); e != OutputError::None) return status_of(e);
    code = module.extract_to(member_name.c_str(), append_to_tree, &tree);
    if (code != 0) {
      tree.abandon();
      return WriteStatus::ModuleFailed;
    }
    return status_of(tree.finish());
  }
  if (!module.extract) return WriteStatus::CantCreate;
  const OutputError e = tree.in_folder_of(path, [&](const std::string& name) {
    code = module.extract(name.c_str(), member_name.c_str());
  });
  if (e != OutputError::None) return status_of(e);
  return code == 0 ? WriteStatus::Written : WriteStatus::ModuleFailed;
}

}  // namespace kestel::archive
