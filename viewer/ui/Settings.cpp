/*
 * Chooses where the INI file lies and carries the viewer's state between that file and a
 * ViewerSettings. Settings holds only the path, so each load reads the file and each save writes
 * to it. The key names are spelled out in both load and save and have to agree.
 */
#include "Settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dir.h"
#include "platform/file.h"
#include "files/ini_write.h"
#include "platform/ini.h"

namespace kestel::ui {

namespace {
constexpr const char* kSection = "Main";
constexpr const char* kRecentSection = "Recent";

// An installed program lies in its prefix's private folder (lib/kestel/). That folder is the
// package's, never the user's, even where it is writable (for root), and a file left there
// would outlive the package.
bool installedFolder(const std::string& dir) {
  // The slashes at both ends make only whole folder names match: "/usr/lib/kestel/" does,
  // "/usr/mylib/kestel/" does not. The folder passed in must therefore end in a slash.
  const std::string tail = "/" KESTEL_INSTALL_PRIVATEDIR "/";
  return dir.size() >= tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::string defaultSettingsPath(const std::string& executable) {
  std::string name = file_name_of(executable);
  // Only the last extension goes: "viewer.1.bin" gives "viewer.1.ini". A dot in first place is
  // part of the name, so ".viewer" becomes ".viewer.ini".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.empty()) name = "Kestel";
  name += ".ini";

  const std::string dir = directory_of(executable);
  // Tests the folder, not an INI file already in it. An executable named without a folder goes on
  // to the user's configuration folder.
  if (!dir.empty() && !installedFolder(dir) && ::access(dir.c_str(), W_OK) == 0) return dir + name;

  std::string config;
  // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = path_join(home, ".config");
  } else {
    return dir + name;  // nowhere better; writes may fail silently
  }
  const std::string own = path_join(config, "Kestel");
  // The folder is made while the path is worked out, and the path is returned whether or not that
  // succeeded.
  make_directories(own);
  return path_join(own, name);
}

ViewerSettings Settings::load(const std::string& startPath) const {
  auto num = [this](const char* key, int32_t def) { return ini::get_int(path_, kSection, key, def); };
  // A missing flag reads as false, and any number but 0 as true.
  auto flag = [&num](const char* key) { return num(key, 0) != 0; };
  ViewerSettings s;
  WindowPlace& p = s.place;
  p.path = ini::get_string(path_, kSection, "Path", startPath);
  // Each number's fallback is the value the fresh struct already holds, so defaults are stated
  // only in the header.
  p.corvelWidth = num("CorvelWidth", p.corvelWidth);
  p.left = num("Left", p.left);
  p.top = num("Top", p.top);
  p.width = num("Width", p.width);
  p.height = num("Height", p.height);
  p.windowState = num("WindowState", p.windowState);
  ViewerOptions& o = s.options;
  o.transparent = flag("Transparent");
  o.replaceTranspColor = flag("ReplaceTranspColor");
  o.transparentColor = num("TransparentColor", o.transparentColor);
  o.delKey = flag("DelKey");
  o.startPixIndex = flag("StartPixIndex");
  ViewSettings& v = s.view;
  // Zoom=100 loads as 32 and Zoom=0 as 1. The window's place and sizes are not limited here; they
  // come back as the file has them.
  v.zoom = std::clamp(num("Zoom", v.zoom), ViewSettings::kMinZoom, ViewSettings::kMaxZoom);
  v.fit = flag("FitToWindow");
  v.fps = std::clamp(num("FramesPerSecond", v.fps), ViewSettings::kMinFps, ViewSettings::kMaxFps);
  for (size_t i = 1; i <= ViewerSettings::kMaxRecent; ++i) {
    std::string file = ini::get_string(path_, kRecentSection, ("File" + std::to_string(i)).c_str(), "");
    // Empty entries are skipped and the rest close up: with only File1 and File3 set, they become
    // entries 0 and 1.
    if (!file.empty()) s.recent.push_back(std::move(file));
  }
  return s;
}

void Settings::save(const ViewerSettings& s) const {
  // Flags pass through int32_t and are written as 1 or 0, which is what load's flag test expects.
  auto num = [this](const char* key, int32_t value) { ini::write_int(path_, kSection, key, value); };
  const WindowPlace& p = s.place;
  num("WindowState", p.windowState);
  num("Left", p.left);
  num("Top", p.top);
  num("Width", p.width);
  num("Height", p.height);
  const ViewerOptions& o = s.options;
  num("TransparentColor", o.transparentColor);
  num("ReplaceTranspColor", o.replaceTranspColor);
  num("Transparent", o.transparent);
  num("DelKey", o.delKey);
  num("StartPixIndex", o.startPixIndex);
  num("Zoom", s.view.zoom);
  num("FitToWindow", s.view.fit);
  num("FramesPerSecond", s.view.fps);
  num("CorvelWidth", p.corvelWidth);
  ini::write_string(path_, kSection, "Path", p.path);
  // The list only grows up to its length and reorders, so no key is ever left over.
  for (size_t i = 0; i < s.recent.size() && i < ViewerSettings::kMaxRecent; ++i)
    ini::write_string(path_, kRecentSection, ("File" + std::to_string(i + 1)).c_str(), s.recent[i]);
}

}  // namespace kestel::ui
