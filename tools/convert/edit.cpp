/*
 * Puts the picture session's answers into the converter's terms: a function here hands its
 * arguments to the PictureSession and returns nothing on success, or a Failure that pairs the
 * reason with a name the user knows. The session is the state the calls share, so a picture is
 * loaded or started first, then its pages are changed, and the save comes last. Nothing is printed
 * here; the caller reports the Failure.
 */
#include "tools/convert/edit.h"

#include "files/save.h"
#include "platform/file.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

std::optional<Failure> load_picture(PictureSession& picture, const std::string& path) {
  const PictureOutcome opened = picture.open(path);
  switch (opened.code) {
    case kPicOk: return std::nullopt;
    case kPicNoMemory: return Failure{path, "no memory for the picture"};
    case kPicUnsupported:
      // One code covers two cases, and opened.taken tells a claimed but unopenable file from one
      // nobody claimed.
      return Failure{path, opened.taken ? "the plug-in cannot open this picture" : "no plug-in takes this file"};
    // Codes without a case of their own end here, so a new one reads as an unreadable file until
    // it gets a case.
    default: return Failure{path, "cannot be read"};
  }
}

std::optional<Failure> new_picture(PictureSession& picture, const std::string& mask, int32_t entry,
                                   const std::string& name, const int32_t* groups) {
  if (std::optional<std::string> why = picture.create(mask, entry, name)) return Failure{name, *why};
  // groups points at two numbers read without a length. A failure here comes after create went
  // through, and run_edit then ends without saving.
  if (groups)
    if (std::optional<std::string> why = picture.setGroups(groups[0], groups[1])) return Failure{name, *why};
  return std::nullopt;
}

std::optional<Failure> insert_page(PictureSession& picture, const png::Image& image, const PageSpec& page,
                                   const std::string& what, Recolouring* recoloured) {
  if (std::optional<std::string> why = picture.insertImage(image, page, recoloured)) return Failure{what, *why};
  return std::nullopt;
}

std::optional<Failure> choose_palette(PictureSession& picture, const std::vector<const png::Image*>& images,
                                      const std::vector<png::Colour>* given, const PageSpec& wanted,
                                      const std::string& what, bool& ready) {
  if (std::optional<std::string> why = picture.choosePalette(images, given, wanted, ready)) return Failure{what, *why};
  return std::nullopt;
}

std::optional<Failure> set_page(PictureSession& picture, int32_t page, const int32_t* disp,
                                const std::vector<uint8_t>* app_data, const std::string& what) {
  if (std::optional<std::string> why = picture.setPage(page, disp, app_data)) return Failure{what, *why};
  return std::nullopt;
}

std::optional<Failure> replace_page(PictureSession& picture, int32_t page, const png::Image& image,
                                    const PageSpec& wanted, bool has_disp, const std::string& what,
                                    Recolouring* recoloured) {
  // has_disp is needed beside wanted, whose 0,0 could mean either a request or no option given.
  if (std::optional<std::string> why = picture.replacePage(page, image, wanted, has_disp, recoloured))
    return Failure{what, *why};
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
