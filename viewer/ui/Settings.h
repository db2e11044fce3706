// The viewer's settings file, section "Main", through the project's INI layer.
#pragma once

#include <cstdint>
#include <string>

namespace kestel::ui {

// Beside the executable (its name with the extension replaced by ".ini") when that directory is
// writable; otherwise the same name under $XDG_CONFIG_HOME/Kestel/ (~/.config when unset).
std::string defaultSettingsPath(const std::string& executable);

class Settings {
 public:
  explicit Settings(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  int32_t readInt(const char* key, int32_t def) const;
  bool readBool(const char* key) const { return readInt(key, 0) != 0; }
  std::string readString(const char* key, const std::string& def) const;
  // Failures to write are not reported: the settings are a convenience.
  void writeInt(const char* key, int32_t value) const;
  void writeString(const char* key, const std::string& value) const;

 private:
  std::string path_;
};

}  // namespace kestel::ui
