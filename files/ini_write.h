// Writing INI files: the reader's layer (platform/ini.h) with the save rules of files/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestel::ini {

// Sets key=value in the section, creating file and section as needed and keeping every other
// line as it stands. Returns false when the file cannot be written.
bool write_string(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value);
bool write_int(const std::string& path, std::string_view section, std::string_view key,
               int32_t value);

}  // namespace kestel::ini
