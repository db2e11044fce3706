// A picture plug-in loaded from a build's Formats folder with every interface export resolved
// (null where the library lacks it). No test framework here: benchmarks load plug-ins too.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/library.h"
#include "plugin_api/kestel_plugin.h"
#include "host/picture/picplugins.h"

namespace kestel::test {

inline const std::vector<std::string>& all_export_names() {
  static const std::vector<std::string> names = {
      KESTEL_EXPORT_IS_PICTURE,    KESTEL_EXPORT_OPEN_PICTURE,   KESTEL_EXPORT_CLOSE_PICTURE,
      KESTEL_EXPORT_OPEN_PAGE,     KESTEL_EXPORT_GET_LINE,       KESTEL_EXPORT_GET_PALETTE,
      KESTEL_EXPORT_GET_FORMAT_INFO, KESTEL_EXPORT_CREATE_PICTURE, KESTEL_EXPORT_CREATE_PAGE,
      KESTEL_EXPORT_DELETE_PAGE,   KESTEL_EXPORT_GET_PLUGIN_INFO,
      // The optional writer exports.
      KESTEL_EXPORT_SET_PALETTE,   KESTEL_EXPORT_CREATE_INDEXED_PAGE, KESTEL_EXPORT_SET_PAGE_DISP,
      KESTEL_EXPORT_GET_PAGE_DATA, KESTEL_EXPORT_SET_PAGE_DATA,   KESTEL_EXPORT_GET_ERROR_TEXT,
      // The optional page group export.
      KESTEL_EXPORT_GET_PAGE_GROUP, KESTEL_EXPORT_SET_PAGE_GROUPS,
      // Where the next IsPicture's data comes from.
      KESTEL_EXPORT_SET_PICTURE_SOURCE};
  return names;
}

// The bin folder named by KESTEL_BIN (as CTest sets it), else the current folder.
inline std::string bin_from_environment() {
  const char* bin = std::getenv("KESTEL_BIN");
  return bin ? bin : ".";
}

// The host's own entry, so the tests call the exports through the very pointers the viewer uses.
struct PicturePlugin : PluginEntry {
  std::string error;  // the loader's message when the library did not load
  const Library& library = Module;

  // Loads <bin>/Formats/<name><suffix>; check is_loaded() (error names the reason).
  explicit PicturePlugin(const std::string& name, const std::string& bin = bin_from_environment()) {
    BindPluginExports(Library::load(bin + "/Formats/" + name + library_suffix(), &error), *this);
  }
  PicturePlugin(const PicturePlugin&) = delete;
  PicturePlugin& operator=(const PicturePlugin&) = delete;

  bool is_loaded() const { return library.is_loaded(); }

  // Which of the interface names the library exports, in interface order.
  std::vector<std::string> exports() const {
    std::vector<std::string> found;
    for (const std::string& n : all_export_names()) {
      if (library.symbol(n.c_str())) found.push_back(n);
    }
    return found;
  }
};

}  // namespace kestel::test
