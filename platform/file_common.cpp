// The file helpers built on File alone, the same on every platform.
#include "file.h"

#include <cstdint>

namespace kestel {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  File f = File::open_regular(path);
  if (!f) return false;
  const int64_t size = f.size();
  if (size < 0 || uint64_t(size) > SIZE_MAX) return false;
  out.resize(size_t(size));
  const int64_t got = f.read(out.data(), out.size());
  if (got < 0) {
    out.clear();
    return false;
  }
  out.resize(size_t(got));
  return true;
}

}  // namespace kestel
