// The plug-in registry: every picture plug-in of a directory, loaded once and kept to the end.
//
// A plug-in is known by its index in load order (from 0); -1 means none. Every forwarder takes
// the index first and, for -1 (or any index out of range) or a plug-in without the export, calls
// nothing and returns the value noted at it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/library.h"
#include "plugin_api/kestel_plugin.h"

namespace kestel {

inline constexpr size_t kPluginFileNameSize = 260;

// For a plug-in of a foreign program: the first of the folders, each a path relative to the
// folder of the module this code is linked into (module_directory()), that exists; empty when
// none does. An installed tree is found wherever it was moved or staged, a build tree after it.
std::string formats_directory_beside_module(std::initializer_list<const char*> relative);

struct PluginEntry {
  char FileName[kPluginFileNameSize] = {};  // the library's file name without directory, cut
  Library Module;
  // Each null when the library does not export that name.
  IsPictureProc IsPicture = nullptr;
  OpenPictureProc OpenPicture = nullptr;
  ClosePictureProc ClosePicture = nullptr;
  OpenPageProc OpenPage = nullptr;
  GetLineProc GetLine = nullptr;
  GetPaletteProc GetPalette = nullptr;
  GetFormatInfoProc GetFormatInfo = nullptr;
  CreatePictureProc CreatePicture = nullptr;
  CreatePageProc CreatePage = nullptr;
  DeletePageProc DeletePage = nullptr;
  GetPluginInfoProc GetPluginInfo = nullptr;
  // The optional writer exports.
  SetPaletteProc SetPalette = nullptr;
  CreateIndexedPageProc CreateIndexedPage = nullptr;
  SetPageDispProc SetPageDisp = nullptr;
  GetPageDataProc GetPageData = nullptr;
  SetPageDataProc SetPageData = nullptr;
  GetErrorTextProc GetErrorText = nullptr;
  // The optional page group export.
  GetPageGroupProc GetPageGroup = nullptr;
  SetPageGroupsProc SetPageGroups = nullptr;
  // Where the next IsPicture's data comes from.
  SetPictureSourceProc SetPictureSource = nullptr;
};

// Takes over a loaded library and resolves its exports into entry (null where the
// library lacks one). The registry builds its entries so; tests load a single plug-in so.
void BindPluginExports(Library module, PluginEntry& entry);

class PicPlugins {
 public:
  // Loads every shared library of directory (a path ending in '/'; empty means the current
  // directory) in name order, ASCII case not counting (as a directory search lists them on the
  // file system the plug-in set was made for), resolves the exports, and calls GetPluginInfo with
  // the host services table. Libraries that do not load are skipped. The order is fixed so that
  // "the first plug-in that takes a file" is the same on every machine.
  explicit PicPlugins(const std::string& directory);
  // Unloads every plug-in in load order; no export is called.
  ~PicPlugins();
  PicPlugins(const PicPlugins&) = delete;
  PicPlugins& operator=(const PicPlugins&) = delete;

  int32_t count() const { return int32_t(records_.size()); }
  // The entry of a valid index (0 .. count() - 1).
  const PluginEntry& entry(int32_t plugin) const { return records_[size_t(plugin)]; }
  // Whether the plug-in exists and exports CreatePage / DeletePage (enables page editing).
  bool HasCreatePage(int32_t plugin) const;
  bool HasDeletePage(int32_t plugin) const;

  // First plug-in in load order whose IsPicture accepts the data; -1 when none does.
  // fileName is the name the file was opened under, "" when there is none. source, when given,
  // is told through SetPictureSource to each plug-in that exports it around its IsPicture.
  int32_t Find(const char* fileName, const uint8_t* data, int32_t length,
               const PictureSource* source = nullptr) const;

  // Forwarders. Truth values are 1 when the export returned non-zero, else 0; "none" is what
  // each gives without the plug-in or its export.
  // Truth value; none: 0.
  int32_t OpenPicture(int32_t plugin, uint8_t* data, int32_t length, PictureInfo* info) const;
  void ClosePicture(int32_t plugin) const;
  // The export's result (0, or -1 for a page that does not exist); none: -1.
  int32_t OpenPage(int32_t plugin, int32_t page, PageInfo* info) const;
  // Truth value; none: 0.
  int32_t GetLine(int32_t plugin, void* line, int32_t width) const;
  // Truth value; none: 0.
  int32_t GetPalette(int32_t plugin, PaletteEntry* palette) const;
  // Truth value; none: 0.
  int32_t GetFormatInfo(int32_t plugin, int32_t entry, FormatInfo* info) const;
  // Truth value; none: 0.
  int32_t CreatePage(int32_t plugin, int32_t page, const uint8_t* const* rows,
                     PageInfo* info) const;
  // The image's new length; none: -1.
  int32_t DeletePage(int32_t plugin, int32_t page) const;
  // Why the plug-in refused its last edit; "" when it does not say.
  std::string ErrorText(int32_t plugin) const;
  // The page's animation; none (or a refusal): group 0 at no stored speed.
  PageGroup GetPageGroup(int32_t plugin, int32_t page) const;

 private:
  const PluginEntry* plugin_at(int32_t plugin) const;

  std::vector<PluginEntry> records_;
};

}  // namespace kestel
