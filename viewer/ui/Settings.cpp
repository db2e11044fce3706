#include "Settings.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/ini.h"

namespace kestel::ui {

namespace {
constexpr const char* kSection = "Main";
}

std::string defaultSettingsPath(const std::string& executable) {
  std::string name = file_name_of(executable);
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.empty()) name = "Kestel";
  name += ".ini";

  const std::string dir = directory_of(executable);
  if (!dir.empty() && ::access(dir.c_str(), W_OK) == 0) return dir + name;

  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = path_join(home, ".config");
  } else {
    return dir + name;  // nowhere better; writes may fail silently
  }
  const std::string own = path_join(config, "Kestel");
  make_directories(own);
  return path_join(own, name);
}

int32_t Settings::readInt(const char* key, int32_t def) const {
  return ini::get_int(path_, kSection, key, def);
}

std::string Settings::readString(const char* key, const std::string& def) const {
  return ini::get_string(path_, kSection, key, def);
}

void Settings::writeInt(const char* key, int32_t value) const {
  ini::write_int(path_, kSection, key, value);
}

void Settings::writeString(const char* key, const std::string& value) const {
  ini::write_string(path_, kSection, key, value);
}

}  // namespace kestel::ui
