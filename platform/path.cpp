// Path helpers and the searches built on list_directory, the same on every platform; only the
// separators differ (Windows takes '\' as well as '/').
#include "dir.h"

namespace kestel {

bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

namespace {

// The counter runs one ahead of the index it tests, so the unsigned value stops at 0 instead of
// wrapping; an empty path gives npos.
size_t last_separator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (is_path_separator(path[i - 1])) return i - 1;
  return std::string::npos;
}

}  // namespace

// Returns bare names, not joined to dir, matched case-sensitively. A directory that cannot be
// listed gives the same empty result as one without matches.
std::vector<std::string> find_files_with_suffix(const std::string& dir, const std::string& suffix) {
  std::vector<DirEntry> entries;
  std::vector<std::string> found;
  if (!list_directory(dir, entries)) return found;
  for (const DirEntry& e : entries)
    if (!e.is_directory && e.name.size() >= suffix.size() &&
        e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(e.name);
  return found;
}

std::string executable_directory() { return directory_of(executable_path()); }

// An empty dir adds no separator, since "/" + name would turn a relative name into a rooted one.
std::string path_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (is_path_separator(dir.back())) return dir + name;
  return dir + "/" + name;
}

// Keeps the trailing separator: "a/b.txt" gives "a/", and "/b" gives "/" rather than an empty
// string, which path_join would treat as no directory.
std::string directory_of(const std::string& path) {
  size_t slash = last_separator(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  size_t slash = last_separator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kestel
