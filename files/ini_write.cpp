/*
 * Changes one INI value by reading the whole file, having with_value build the new text and saving
 * that through write_file_replacing; integers go the same way as decimal text.
 */
#include "files/ini_write.h"

#include <vector>

#include "files/save.h"
#include "platform/file.h"
#include "platform/ini.h"

namespace kestel::ini {

bool write_string(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value) {
  std::vector<uint8_t> bytes;
  read_file(path, bytes);  // a missing file is written anew
  const std::string out =
      with_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), section, key, value);
  if (!write_file_replacing(path, out.data(), out.size())) return false;
  // Reached only after a successful save; a failed one returns before it.
  forget(path);
  return true;
}

bool write_int(const std::string& path, std::string_view section, std::string_view key,
               int32_t value) {
  return write_string(path, section, key, std::to_string(value));
}

}  // namespace kestel::ini
