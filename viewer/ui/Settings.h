// The viewer's settings file, section "Main": every key it knows, with its default, read and
// written in one place through the project's INI layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestel::ui {

// Beside the executable (its name with the extension replaced by ".ini") when that directory is
// writable and not the private folder of an installed tree (PREFIX/lib/kestel/); otherwise the
// same name under $XDG_CONFIG_HOME/Kestel/ (~/.config when unset).
std::string defaultSettingsPath(const std::string& executable);

// What the Properties dialog edits.
struct ViewerOptions {
  bool transparent = false;
  bool replaceTranspColor = false;
  int32_t transparentColor = int32_t(0x8000000Cu);  // the application workspace's system colour
  bool delKey = false;
  bool startPixIndex = false;
};

// How pages are shown: zoom as a whole factor (1 is 1:1), or fitted into the window; the
// frames per second of playing the pages.
struct ViewSettings {
  static constexpr int32_t kMinZoom = 1, kMaxZoom = 32;
  static constexpr int32_t kMinFps = 1, kMaxFps = 60;
  int32_t zoom = 1;
  bool fit = false;
  int32_t fps = 10;
};

// The window's normal place (0 sizes: the minimum), its state (0 normal, 1 minimised,
// 2 maximised), the file list panel's width and the current directory.
struct WindowPlace {
  std::string path;
  int32_t corvelWidth = 135;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t windowState = 0;
};

struct ViewerSettings {
  static constexpr size_t kMaxRecent = 8;
  WindowPlace place;
  ViewerOptions options;
  ViewSettings view;
  std::vector<std::string> recent;  // pictures opened last, the newest first (section "Recent")
};

class Settings {
 public:
  explicit Settings(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Missing keys give the defaults above; "Path" defaults to startPath. Values out of range
  // (zoom, frames per second) are brought into it.
  ViewerSettings load(const std::string& startPath) const;
  // Writes every key. Failures are not reported: the settings are a convenience.
  void save(const ViewerSettings& settings) const;

 private:
  std::string path_;
};

}  // namespace kestel::ui
