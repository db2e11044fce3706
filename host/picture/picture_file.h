// One picture as every program holds it: the document with its file image, and the registry
// whose plug-ins read and edit it. The viewer, the converter and the tools open, edit and save
// pictures through this type only, so that reading a file, the plug-in search and the rules
// for the image's length exist once.
#pragma once

#include <cstdint>
#include <string>

#include "host/picture/kestelpic.h"
#include "host/picture/picplugins.h"

namespace kestel {

// What opening gave: the document's code, and whether a plug-in's IsPicture accepted the bytes.
// taken with kPicUnsupported means that plug-in then refused to open them.
struct PictureOutcome {
  int32_t code = kPicOk;
  bool taken = false;
  bool ok() const { return code == kPicOk; }
};

enum class EditResult {
  Done,
  // The plug-in lacks the export or refused; DeletePage then changed nothing the host knows of.
  Refused,
  // DeletePage claimed a length past the image's valid bytes: the length stays within them
  // (where its RemoveBytes calls left it) and the picture counts as changed.
  LengthPastImage,
};

class PictureFile : public TKestelPic {
 public:
  // plugins may be null (not loaded yet, or unloaded already): nothing is then recognised.
  explicit PictureFile(const PicPlugins* plugins = nullptr, DocumentPrompts* prompts = nullptr);

  void setPlugins(const PicPlugins* plugins) { plugins_ = plugins; }
  // Where the next opens' bytes come from, told to the plug-ins that ask (see
  // PicPlugins::Find); null, the default, tells nothing. The record must outlive those opens.
  void setSource(const PictureSource* source) { source_ = source; }
  const PicPlugins* plugins() const { return plugins_; }

  // Load(path, Open), then the plug-in search on the file image: PluginIndex is the first
  // plug-in whose IsPicture accepts it (kept when its OpenPicture then refuses), pictureInfo
  // and formatInfo are filled, DisplayName becomes path and IsOpen true.
  PictureOutcome open(const std::string& path);
  // As open, with length bytes the caller holds copied into a fresh file image; name is what
  // the plug-ins are told the file is called ("" for none).
  PictureOutcome openBytes(const std::string& name, const uint8_t* data, int32_t length);
  // A new picture of the plug-in's format entry: an empty file image that its CreatePicture
  // fills, then opened as open does under name. kPicUnsupported (not taken) when the plug-in
  // has no CreatePicture or refuses.
  PictureOutcome create(int32_t plugin, int32_t entry, const std::string& name);
  // Load(FileName, Reopen), then the plug-in search on the (edited) file image; the records
  // and CurrentPage stay until the plug-in fills them again.
  PictureOutcome reopen();

  // Hands rows (info.Height of them, info.Width pixels of blue, green, red each) to the
  // plug-in's CreatePage as page at. Whatever it answers, a plug-in that was called may have
  // changed the image, so Modified is set. Nothing is re-opened: reopen() before reading pages.
  EditResult insertPage(int32_t at, const uint8_t* const* rows, PageInfo& info);
  // DeletePage of the plug-in; its result becomes the image's length. Modified is set unless
  // Refused. Nothing is re-opened: reopen() before reading pages.
  EditResult deletePage(int32_t page);

 private:
  PictureOutcome identify();

  const PicPlugins* plugins_;
  const PictureSource* source_ = nullptr;
};

}  // namespace kestel
