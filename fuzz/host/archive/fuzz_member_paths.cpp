// Member names and list files as an archive and a file manager hand them over: the output
// paths made of a name never lead out of the current directory, the indexed list selects
// exactly what the line-by-line match selects, and printed names carry no control bytes.
// Input: the name (up to its first zero byte, at most a record's 259 characters), then the
// list file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/archive/members.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// No component of a relative output path climbs, and it starts below the current directory.
void check_inside(const std::string& path) {
  require(path.empty() || path[0] != '/');
  size_t begin = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    require(path.substr(begin, i - begin) != "..");
    begin = i + 1;
  }
  require(path.find('\\') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestel::archive;
  const char* text = reinterpret_cast<const char*>(data);
  const size_t name_end = strnlen(text, size < 259 ? size : 259);
  const std::string_view name(text, name_end);
  const std::string_view list = name_end < size ? std::string_view(text + name_end + 1, size - name_end - 1)
                                                : std::string_view();

  if (std::optional<std::string> tree = tree_output_path(name)) check_inside(*tree);
  const std::string flat = flat_output_path(name);
  require(flat.find_first_of("/\\:") == std::string::npos);

  // The list's text ends at its first zero byte, as a list file's does.
  const std::string_view list_text = list.empty() ? list : list.substr(0, strnlen(list.data(), list.size()));
  const ListIndex index(list_text);
  require(index.selects(name) == list_selects(list_text, name));

  for (unsigned char c : printable(name)) require(c >= 0x20 && c != 0x7F);
  return 0;
}
