/*
 * Connects a document's file image with the plug-in registry. Each way of opening first puts bytes
 * into the image, read from disk, copied from the caller or written by CreatePicture, and then
 * runs identify, which finds a plug-in and lets it open them. The page edits go to the plug-in
 * found there and change the image without opening it again.
 */
#include "host/picture/picture_file.h"

#include <cstring>

namespace kestel {

PictureFile::PictureFile(const PicPlugins* plugins, DocumentPrompts* prompts)
    : TKestelPic(prompts), plugins_(plugins) {}

PictureOutcome PictureFile::open(const std::string& path) {
  if (int32_t r = Load(path, LoadMode::Open); r != kPicOk) return {r, false};
  return identify();
}

PictureOutcome PictureFile::openBytes(const std::string& name, const uint8_t* data, int32_t length) {
  if (int32_t r = BeginLoad(name, LoadMode::Open); r != kPicOk) return {r, false};
  // A null data is accepted together with length 0, which gives an empty image.
  if (length < 0 || (length > 0 && !data)) return {kPicCannotOpen, false};
  if (!CopyIntoFileImage(data, length)) return {kPicNoMemory, false};
  Modified = false;
  return identify();
}

PictureOutcome PictureFile::create(int32_t plugin, int32_t entry, const std::string& name) {
  if (int32_t r = BeginLoad(name, LoadMode::Open); r != kPicOk) return {r, false};
  // The empty image has to exist first, as CreatePicture is handed its address.
  if (!AllocateFileImage(0)) return {kPicNoMemory, false};
  const PluginEntry* e = plugins_ && plugin >= 0 && plugin < plugins_->count() ? &plugins_->entry(plugin) : nullptr;
  if (!e || !e->CreatePicture || !e->CreatePicture(entry, file_image().address, 0))
    return {kPicUnsupported, false};
  Modified = false;
  // The new bytes go through the normal search, so PluginIndex may become an earlier plug-in that
  // accepts them, not necessarily the one that made them.
  return identify();
}

PictureOutcome PictureFile::reopen() {
  if (int32_t r = Load(FileName, LoadMode::Reopen); r != kPicOk) return {r, false};
  return identify();
}

PictureOutcome PictureFile::identify() {
  // Cleared first, so that each early return below leaves the picture closed.
  IsOpen = false;
  const FileImage& image = file_image();
  PluginIndex = plugins_ ? plugins_->Find(FileName.c_str(), image.address, image.length, source_) : -1;
  if (PluginIndex == -1) return {kPicUnsupported, false};
  if (!plugins_->OpenPicture(PluginIndex, image.address, image.length, &pictureInfo))
    return {kPicUnsupported, true};
  plugins_->GetFormatInfo(PluginIndex, pictureInfo.FormatEntry, &formatInfo);
  DisplayName = FileName;
  IsOpen = true;
  return {kPicOk, true};
}

EditResult PictureFile::insertPage(int32_t at, const uint8_t* const* rows, PageInfo& info) {
  if (!plugins_ || !plugins_->HasCreatePage(PluginIndex)) return EditResult::Refused;
  const bool done = plugins_->CreatePage(PluginIndex, at, rows, &info) != 0;
  Modified = true;
  return done ? EditResult::Done : EditResult::Refused;
}

EditResult PictureFile::deletePage(int32_t page) {
  if (!plugins_) return EditResult::Refused;
  const int32_t length = plugins_->DeletePage(PluginIndex, page);
  // Covers both a refusal and the registry's -1 for an absent export.
  if (length < 0) return EditResult::Refused;
  Modified = true;
  return TakeDeletedLength(length) ? EditResult::Done : EditResult::LengthPastImage;
}

}  // namespace kestel
