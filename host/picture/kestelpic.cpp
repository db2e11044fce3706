#include "host/picture/kestelpic.h"

#include <cstring>
#include <limits>

#include "files/save.h"
#include "platform/file.h"

namespace kestel {

std::string SaveChangesText(const std::string& fileName) {
  return "Do you want to save changes to\r\n'" + fileName + "' ?";
}

TKestelPic::TKestelPic(DocumentPrompts* prompts) : prompts_(prompts) {}

TKestelPic::~TKestelPic() { ReleaseFileImage(); }

int32_t TKestelPic::BeginLoad(const std::string& name, LoadMode mode) {
  if (mode == LoadMode::Open) {
    if (int32_t r = CloseFile(); r != kPicOk) return r;
  }
  IsOpen = false;
  FileName = name;
  if (mode == LoadMode::Open) {
    formatInfo = FormatInfo{};
    pictureInfo = PictureInfo{};
    CurrentPage = 0;
  }
  return kPicOk;
}

int32_t TKestelPic::Load(const std::string& name, LoadMode mode) {
  if (int32_t r = BeginLoad(name, mode); r != kPicOk || mode == LoadMode::Reopen) return r;

  // Regular files only: a FIFO would keep the open waiting for a writer, and a directory or a
  // device holds no picture.
  File f = File::open_regular(name);
  if (!f) return kPicCannotOpen;
  const int64_t size = f.size();
  if (size < 0) return kPicCannotOpen;
  // The image's length is a 32-bit value lent to plug-ins: a larger file cannot be held.
  if (size > std::numeric_limits<int32_t>::max() || !AllocateFileImage(int32_t(size)))
    return kPicNoMemory;
  FileImage& img = file_image();
  int64_t got = f.read(img.address, size_t(size));
  if (got < 0) got = 0;
  // A read that stopped early leaves defined bytes behind what it got.
  if (got < size) std::memset(img.address + got, 0, size_t(size - got));
  Modified = false;
  return kPicOk;
}

int32_t TKestelPic::CloseFile() {
  int32_t result = kPicOk;
  if (Modified) {
    const SaveChangesAnswer answer =
        prompts_ ? prompts_->AskSaveChanges(kWarningCaption, SaveChangesText(FileName))
                 : SaveChangesAnswer::Cancel;
    switch (answer) {
      case SaveChangesAnswer::Yes:
        result = SaveAs();
        break;
      case SaveChangesAnswer::No:
        Modified = false;
        break;
      case SaveChangesAnswer::Cancel:
        // Cancel keeps the changes and stops the caller, like cancelling the save dialog.
        result = kPicSaveCancelled;
        break;
    }
  }
  if (result == kPicOk) ReleaseFileImage();
  return result;
}

int32_t TKestelPic::SaveAs() {
  SaveDialogRequest request;
  request.initialName = FileName;
  const char* mask = formatInfo.Mask;
  const size_t maskLength = strnlen(mask, sizeof formatInfo.Mask);
  request.format = MaskFilter(formatInfo);
  request.filter = FilterText({request.format});
  if (maskLength > 2) request.defaultExtension.assign(mask + 2, maskLength - 2);

  std::optional<std::string> path = prompts_ ? prompts_->AskSaveFileName(request) : std::nullopt;
  if (!path) return kPicSaveCancelled;
  return saveTo(*path);
}

int32_t TKestelPic::saveTo(const std::string& path, ReplaceError* why) {
  ReplaceError error = ReplaceError::Create;
  // A target that could not be opened for writing in place (a read-only file, a directory)
  // is not replaced by the new file beside it either: the save fails as its creation would.
  if (!file_exists(path) || File::open_read_write(path)) {
    const FileImage& img = file_image();
    const size_t length = img.address && img.length > 0 ? size_t(img.length) : 0;
    error = replace_file(path, img.address, length);
  }
  if (why) *why = error;
  switch (error) {
    case ReplaceError::None:
      Modified = false;
      return kPicOk;
    case ReplaceError::Create:
    case ReplaceError::NotRegular:
      return kPicCannotOpen;
    case ReplaceError::Write:
      break;
  }
  return kPicWriteFailed;
}

bool TKestelPic::PreviousPage() {
  if (pictureInfo.PageCount < 2) return false;
  if (--CurrentPage < 0 || CurrentPage >= pictureInfo.PageCount)
    CurrentPage = pictureInfo.PageCount - 1;
  return true;
}

bool TKestelPic::NextPage() {
  if (pictureInfo.PageCount < 2) return false;
  if (++CurrentPage >= pictureInfo.PageCount) CurrentPage = 0;
  return true;
}

}  // namespace kestel
