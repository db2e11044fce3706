// --members: shell patterns for archive member names.
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kestel::convert {

// Whether a pattern selects the name: it matches the whole name or one of its leading folders
// (so "maps" selects maps/e1m1.wad, as archivers take a folder's name). Archive names compare
// without regard to ASCII case, slash and backslash alike; '*' also matches across folders,
// so that "*.sti" finds pictures at any depth. No patterns select every name.
inline bool patterns_select(const std::vector<std::string>& patterns, std::string_view name) {
  if (patterns.empty()) return true;
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  for (std::string p : patterns) {
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto matches = [&](const std::string& text) {
      return ::fnmatch(p.c_str(), text.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
    };
    if (matches(n)) return true;
    for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
      if (slash > 0 && matches(n.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace kestel::convert
