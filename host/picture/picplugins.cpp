/*
 * Loads the shared libraries of one directory in a fixed name order, resolves their exports into
 * records of function pointers and keeps those records until the registry is destroyed. The
 * constructor does all the filling; later calls only read the table. Callers get an index from
 * Find and hand it to the forwarders, which turn it into a record through plugin_at, so that a bad
 * index and an absent export end in the same fallback value. No forwarder takes a picture handle:
 * the index alone says which plug-in is addressed.
 */
#include "host/picture/picplugins.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "host/picture/kestelapi.h"

namespace kestel {

std::string formats_directory_beside_module(std::initializer_list<const char*> relative) {
  const std::string here = module_directory();
  // Without this return the bare relative folders would be tested against the current directory.
  if (here.empty()) return {};
  for (const char* folder : relative) {
    // Nothing is put between the two parts, so the separator has to come from one of them.
    const std::string dir = here + folder;
    if (is_directory(dir)) return dir;
  }
  return {};
}

void BindPluginExports(Library module, PluginEntry& e) {
  e.IsPicture = module.function<IsPictureProc>(KESTEL_EXPORT_IS_PICTURE);
  e.OpenPicture = module.function<OpenPictureProc>(KESTEL_EXPORT_OPEN_PICTURE);
  e.ClosePicture = module.function<ClosePictureProc>(KESTEL_EXPORT_CLOSE_PICTURE);
  e.OpenPage = module.function<OpenPageProc>(KESTEL_EXPORT_OPEN_PAGE);
  e.GetLine = module.function<GetLineProc>(KESTEL_EXPORT_GET_LINE);
  e.GetPalette = module.function<GetPaletteProc>(KESTEL_EXPORT_GET_PALETTE);
  e.GetFormatInfo = module.function<GetFormatInfoProc>(KESTEL_EXPORT_GET_FORMAT_INFO);
  e.CreatePicture = module.function<CreatePictureProc>(KESTEL_EXPORT_CREATE_PICTURE);
  e.CreatePage = module.function<CreatePageProc>(KESTEL_EXPORT_CREATE_PAGE);
  e.DeletePage = module.function<DeletePageProc>(KESTEL_EXPORT_DELETE_PAGE);
  e.GetPluginInfo = module.function<GetPluginInfoProc>(KESTEL_EXPORT_GET_PLUGIN_INFO);
  e.SetPalette = module.function<SetPaletteProc>(KESTEL_EXPORT_SET_PALETTE);
  e.CreateIndexedPage = module.function<CreateIndexedPageProc>(KESTEL_EXPORT_CREATE_INDEXED_PAGE);
  e.SetPageDisp = module.function<SetPageDispProc>(KESTEL_EXPORT_SET_PAGE_DISP);
  e.GetPageData = module.function<GetPageDataProc>(KESTEL_EXPORT_GET_PAGE_DATA);
  e.SetPageData = module.function<SetPageDataProc>(KESTEL_EXPORT_SET_PAGE_DATA);
  e.GetErrorText = module.function<GetErrorTextProc>(KESTEL_EXPORT_GET_ERROR_TEXT);
  e.GetPageGroup = module.function<GetPageGroupProc>(KESTEL_EXPORT_GET_PAGE_GROUP);
  e.SetPictureSource = module.function<SetPictureSourceProc>(KESTEL_EXPORT_SET_PICTURE_SOURCE);
  e.SetPageGroups = module.function<SetPageGroupsProc>(KESTEL_EXPORT_SET_PAGE_GROUPS);
  // Moved last because the lookups above still go through module. The entry then owns the library
  // its pointers lead into, and they are dead once it is unloaded.
  e.Module = std::move(module);
}

namespace {

// Name order with ASCII letters folded to capitals, bytes breaking ties: the order in which the
// original platform's directory search returns names on its usual file system, where readdir
// would give hash order on some file systems here.
bool load_before(const std::string& a, const std::string& b) {
  // Taking unsigned char keeps bytes above 127 after the ASCII ones; as a signed char they would
  // be negative and sort first.
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  // Reached when one folded name begins the other. The shorter goes first; at equal length the raw
  // bytes decide, so "A.so" comes before "a.so". No two different names compare as equal, which
  // makes the sorted order independent of the order the directory search gave.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

PicPlugins::PicPlugins(const std::string& directory) {
  const HostServices* services = host_services();
  std::vector<std::string> names = find_files_with_suffix(directory, library_suffix());
  std::sort(names.begin(), names.end(), load_before);
  for (const std::string& name : names) {
    Library module = Library::load(path_join(directory, name));
    if (!module) continue;  // skipped without a word, as a broken plug-in should not stop start-up

    PluginEntry e;
    copy_text(e.FileName, sizeof e.FileName, name.c_str());
    BindPluginExports(std::move(module), e);

    // Make room first: a plug-in that cannot be registered is released again (by e's
    // destructor) before GetPluginInfo hands it anything.
    try {
      records_.reserve(records_.size() + 1);
    } catch (const std::bad_alloc&) {
      // Ends the loading instead of passing the exception on, so the plug-ins registered so far
      // stay usable.
      break;
    }
    if (e.GetPluginInfo) e.GetPluginInfo(0, services);
    // Needs no allocation after the reserve above, so running out of memory here cannot drop a
    // plug-in that has already been given the services table.
    records_.push_back(std::move(e));
  }
}

PicPlugins::~PicPlugins() {
  // In load order, as the entries were registered.
  for (PluginEntry& e : records_) e.Module.unload();
}

const PluginEntry* PicPlugins::plugin_at(int32_t plugin) const {
  // With 3 plug-ins, 0 to 2 give an entry, -1 and 3 give null. The table does not change after
  // construction, so the pointer holds as long as the registry does.
  return plugin >= 0 && plugin < count() ? &records_[size_t(plugin)] : nullptr;
}

bool PicPlugins::HasCreatePage(int32_t plugin) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->CreatePage;
}

bool PicPlugins::HasDeletePage(int32_t plugin) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->DeletePage;
}

int32_t PicPlugins::Find(const char* fileName, const uint8_t* data, int32_t length,
                         const PictureSource* source) const {
  if (!fileName) fileName = "";
  for (int32_t i = 0; i < count(); ++i) {
    const PluginEntry& e = records_[size_t(i)];
    if (!e.IsPicture) continue;
    const bool told = source && e.SetPictureSource;
    if (told) e.SetPictureSource(source);
    const bool taken = e.IsPicture(fileName, data, length) != 0;
    // Withdrawn before the answer is looked at, so that the plug-in that accepts is told null as
    // well and the source is announced just for the span of one IsPicture call.
    if (told) e.SetPictureSource(nullptr);
    // Later plug-ins are not asked: if 1 and 3 would both accept, the result is 1.
    if (taken) return i;
  }
  return -1;
}

int32_t PicPlugins::OpenPicture(int32_t plugin, uint8_t* data, int32_t length,
                                PictureInfo* info) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->OpenPicture ? e->OpenPicture(data, length, info) != 0 : 0;
}

void PicPlugins::ClosePicture(int32_t plugin) const {
  const PluginEntry* e = plugin_at(plugin);
  if (e && e->ClosePicture) e->ClosePicture();
}

int32_t PicPlugins::OpenPage(int32_t plugin, int32_t page, PageInfo* info) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->OpenPage ? e->OpenPage(page, info) : -1;
}

int32_t PicPlugins::GetLine(int32_t plugin, void* line, int32_t width) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->GetLine ? e->GetLine(line, width) != 0 : 0;
}

int32_t PicPlugins::GetPalette(int32_t plugin, PaletteEntry* palette) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->GetPalette ? e->GetPalette(palette) != 0 : 0;
}

int32_t PicPlugins::GetFormatInfo(int32_t plugin, int32_t entry, FormatInfo* info) const {
  const PluginEntry* e = plugin_at(plugin);
  return e && e->GetFormatInfo ? e->GetFormatInfo(entry, info) != 0 : 0;
}

int32_t PicPlugins::CreatePage(int32_t plugin, int32_t page, const uint8_t* const* rows,
                               PageInfo* info) const {
  const PluginEntry* e = plugin_at(plugin);
  // 0 stands for a refusal as well as for an absent export; HasCreatePage tells the two apart.
  return e && e->CreatePage ? e->CreatePage(page, rows, info) != 0 : 0;
}

int32_t PicPlugins::DeletePage(int32_t plugin, int32_t page) const {
  const PluginEntry* e = plugin_at(plugin);
  // The length is passed on unchecked; PictureFile::deletePage compares it with the image. The
  // fallback is -1 because 0 could be a length.
  return e && e->DeletePage ? e->DeletePage(page) : -1;
}

std::string PicPlugins::ErrorText(int32_t plugin) const {
  const PluginEntry* e = plugin_at(plugin);
  char text[256] = {};
  if (!e || !e->GetErrorText || e->GetErrorText(text, int32_t(sizeof text)) <= 0) return "";
  // Just the sign of the export's result is used, not its size. strnlen stops at 256 bytes, so
  // text that fills the buffer without a terminator is still read within bounds.
  return std::string(text, strnlen(text, sizeof text));
}

PageGroup PicPlugins::GetPageGroup(int32_t plugin, int32_t page) const {
  const PluginEntry* e = plugin_at(plugin);
  PageGroup group{};
  // Returns a fresh value and not group, which a refusing export may have partly written.
  if (!e || !e->GetPageGroup || e->GetPageGroup(page, &group) == 0) return {};
  return group;
}

}  // namespace kestel
