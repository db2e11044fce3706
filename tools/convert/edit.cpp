#include "tools/convert/edit.h"

#include "platform/file.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

std::optional<Failure> load_picture(PictureSession& picture, const std::string& path) {
  const PictureOutcome opened = picture.open(path);
  switch (opened.code) {
    case kPicOk: return std::nullopt;
    case kPicNoMemory: return Failure{path, "no memory for the picture"};
    case kPicUnsupported:
      return Failure{path, opened.taken ? "the plug-in cannot open this picture" : "no plug-in takes this file"};
    default: return Failure{path, "cannot be read"};
  }
}

std::optional<Failure> new_picture(PictureSession& picture, const std::string& mask, int32_t entry,
                                   const std::string& name) {
  if (std::optional<std::string> why = picture.create(mask, entry, name)) return Failure{name, *why};
  return std::nullopt;
}

std::optional<Failure> insert_page(PictureSession& picture, const png::Image& image, const PageSpec& page,
                                   const std::string& what) {
  if (std::optional<std::string> why = picture.insertImage(image, page)) return Failure{what, *why};
  return std::nullopt;
}

std::optional<Failure> delete_page(PictureSession& picture, int32_t page, const std::string& what) {
  if (std::optional<std::string> why = picture.deletePage(page)) return Failure{what, *why};
  return std::nullopt;
}

std::optional<Failure> save_picture(PictureSession& picture, const std::string& path, bool force,
                                    const std::string& what) {
  if (!force && output_exists(path)) {
    return Failure{what, exists_text(path)};
  }
  ReplaceError why = ReplaceError::None;
  if (picture.saveTo(path, &why) == kPicOk) return std::nullopt;
  return Failure{what, path + " " + replace_error_text(why)};
}

}  // namespace kestel::convert
