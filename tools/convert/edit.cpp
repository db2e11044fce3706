#include "tools/convert/edit.h"

#include <strings.h>

#include <vector>

#include "platform/file.h"
#include "host/picture/page_render.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

namespace {

std::string plugin_name(const PictureFile& picture) {
  const int32_t plugin = picture.PluginIndex;
  return plugin >= 0 && picture.plugins() ? picture.plugins()->entry(plugin).FileName : "no plug-in";
}

std::optional<Failure> reopen(PictureFile& picture, const std::string& what) {
  if (!picture.reopen().ok()) return Failure{what, "the changed picture no longer opens"};
  return std::nullopt;
}

}  // namespace

std::optional<Failure> load_picture(PictureFile& picture, const std::string& path) {
  const PictureOutcome opened = picture.open(path);
  switch (opened.code) {
    case kPicOk: return std::nullopt;
    case kPicNoMemory: return Failure{path, "no memory for the picture"};
    case kPicUnsupported:
      return Failure{path, opened.taken ? "the plug-in cannot open this picture" : "no plug-in takes this file"};
    default: return Failure{path, "cannot be read"};
  }
}

std::optional<Failure> new_picture(PictureFile& picture, const std::string& mask, int32_t entry,
                                   const std::string& name) {
  const PicPlugins& plugins = *picture.plugins();
  for (int32_t plugin = 0; plugin < plugins.count(); ++plugin) {
    const PluginEntry& e = plugins.entry(plugin);
    FormatInfo format{};
    if (!e.CreatePicture || !plugins.GetFormatInfo(plugin, entry, &format) ||
        strcasecmp(format.Mask, mask.c_str()) != 0)
      continue;
    const PictureOutcome made = picture.create(plugin, entry, name);
    if (made.ok()) return std::nullopt;
    return Failure{name, made.taken ? "the new picture does not open"
                                    : std::string(e.FileName) + " could not create the picture"};
  }
  return Failure{name, "no plug-in creates " + mask + " pictures"};
}

std::optional<Failure> insert_page(PictureFile& picture, const png::Image& image, const PageSpec& page,
                                   const std::string& what) {
  if (!picture.plugins() || !picture.plugins()->HasCreatePage(picture.PluginIndex)) {
    return Failure{what, plugin_name(picture) + " cannot write pages of this picture"};
  }
  const int32_t count = picture.pictureInfo.PageCount;
  const int32_t at = page.at < 0 ? count : page.at;
  if (at > count) {
    return Failure{what, "page " + std::to_string(at) + " is past the end (the picture has " +
                             std::to_string(count) + " pages)"};
  }
  if (image.empty() || (image.layout == png::Layout::Indexed && image.palette.empty())) {
    return Failure{what, "the image is empty"};
  }
  PageInfo info{};
  info.Width = image.width;
  info.Height = image.height;
  info.DispX = page.disp_x;
  info.DispY = page.disp_y;
  const PictureInfo& p = picture.pictureInfo;
  const int32_t key[3] = {page.has_key ? page.key[0] : p.HasKey ? p.KeyRed : 0,
                          page.has_key ? page.key[1] : p.HasKey ? p.KeyGreen : 0,
                          page.has_key ? page.key[2] : p.HasKey ? p.KeyBlue : 0};
  info.KeyRed = key[0];
  info.KeyGreen = key[1];
  info.KeyBlue = key[2];

  if (info.Width > 0 && info.Height > 0 && !area_within(info.Width, info.Height, 3, kMaxBitmapBytes)) {
    return Failure{what, "the image is too large"};
  }
  const size_t stride = size_t(info.Width) * 3;
  std::vector<uint8_t> pixels(stride * size_t(info.Height));
  std::vector<const uint8_t*> rows(size_t(info.Height));
  for (int32_t y = 0; y < info.Height; ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = pixels.data() + size_t(y) * stride;
    rows[size_t(y)] = dst;
    for (int32_t x = 0; x < info.Width; ++x, dst += 3) {
      png::Colour c;
      switch (image.layout) {
        case png::Layout::Indexed: {
          const uint8_t i = src[x];
          c = i < image.palette.size() ? image.palette[i] : png::Colour{0, 0, 0, 0};
          break;
        }
        case png::Layout::Rgb: c = {src[3 * x], src[3 * x + 1], src[3 * x + 2], 255}; break;
        case png::Layout::Rgba: c = {src[4 * x], src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]}; break;
      }
      const bool clear = c.alpha < 128;
      dst[0] = uint8_t(clear ? key[2] : c.blue);
      dst[1] = uint8_t(clear ? key[1] : c.green);
      dst[2] = uint8_t(clear ? key[0] : c.red);
    }
  }
  if (picture.insertPage(at, rows.data(), info) != EditResult::Done) {
    picture.reopen();  // the plug-in may have changed the image part way
    return Failure{what, plugin_name(picture) + " could not insert the page"};
  }
  return reopen(picture, what);
}

std::optional<Failure> delete_page(PictureFile& picture, int32_t page, const std::string& what) {
  if (!picture.plugins() || !picture.plugins()->HasDeletePage(picture.PluginIndex)) {
    return Failure{what, plugin_name(picture) + " cannot delete pages of this picture"};
  }
  if (page < 0 || page >= picture.pictureInfo.PageCount) {
    return Failure{what, "there is no page " + std::to_string(page) + " (the picture has " +
                             std::to_string(picture.pictureInfo.PageCount) + " pages)"};
  }
  // A length claimed past the image is a fault of the plug-in: nothing is saved after it.
  if (picture.deletePage(page) != EditResult::Done) {
    return Failure{what, plugin_name(picture) + " could not delete the page"};
  }
  return reopen(picture, what);
}

std::optional<Failure> save_picture(PictureFile& picture, const std::string& path, bool force,
                                    const std::string& what) {
  if (!force && output_exists(path)) {
    return Failure{what, exists_text(path)};
  }
  ReplaceError why = ReplaceError::None;
  if (picture.saveTo(path, &why) == kPicOk) return std::nullopt;
  return Failure{what, path + " " + replace_error_text(why)};
}

}  // namespace kestel::convert
