#include "tools/convert/edit.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "tools/convert/convert.h"
#include "host/page_render.h"

namespace kestel::convert {

namespace {

std::string plugin_name(const PicPlugins& plugins, int32_t plugin) {
  return plugin >= 0 ? plugins.entry(plugin).FileName : "no plug-in";
}

bool reopen(const PicPlugins& plugins, TKestelPic& doc, std::string& error) {
  FileImage& image = file_image();
  if (!open_in_document(plugins, doc.FileName, image.address, image.length, doc)) {
    error = "the changed picture no longer opens";
    return false;
  }
  return true;
}

}  // namespace

bool load_picture(const PicPlugins& plugins, const std::string& path, TKestelPic& doc,
                  std::string& error) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    error = "cannot be read";
    return false;
  }
  if (bytes.size() > size_t(INT32_MAX) || !AllocateFileImage(int32_t(bytes.size()))) {
    error = "no memory for the picture";
    return false;
  }
  if (!bytes.empty()) std::memcpy(file_image().address, bytes.data(), bytes.size());
  doc.FileName = doc.DisplayName = path;
  if (!reopen(plugins, doc, error)) {
    error = doc.PluginIndex < 0 ? "no plug-in takes this file" : "the plug-in cannot open this picture";
    return false;
  }
  return true;
}

bool new_picture(const PicPlugins& plugins, const std::string& mask, int32_t entry,
                 const std::string& name, TKestelPic& doc, std::string& error) {
  for (int32_t plugin = 0; plugin < plugins.count(); ++plugin) {
    const PluginEntry& e = plugins.entry(plugin);
    FormatInfo format{};
    if (!e.CreatePicture || !plugins.GetFormatInfo(plugin, entry, &format) ||
        strcasecmp(format.Mask, mask.c_str()) != 0)
      continue;
    if (!AllocateFileImage(0) || !e.CreatePicture(entry, file_image().address, 0)) {
      error = std::string(e.FileName) + " could not create the picture";
      return false;
    }
    doc.FileName = doc.DisplayName = name;
    return reopen(plugins, doc, error);
  }
  error = "no plug-in creates " + mask + " pictures";
  return false;
}

bool insert_page(const PicPlugins& plugins, TKestelPic& doc, const QImage& image,
                 const PageSpec& page, std::string& error) {
  if (!plugins.HasCreatePage(doc.PluginIndex)) {
    error = plugin_name(plugins, doc.PluginIndex) + " cannot write pages of this picture";
    return false;
  }
  const int32_t count = doc.pictureInfo.PageCount;
  const int32_t at = page.at < 0 ? count : page.at;
  if (at > count) {
    error = "page " + std::to_string(at) + " is past the end (the picture has " +
            std::to_string(count) + " pages)";
    return false;
  }
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull() || argb.width() <= 0 || argb.height() <= 0) {
    error = "the image is empty";
    return false;
  }
  PageInfo info{};
  info.Width = argb.width();
  info.Height = argb.height();
  info.DispX = page.disp_x;
  info.DispY = page.disp_y;
  const PictureInfo& p = doc.pictureInfo;
  const int32_t key[3] = {page.has_key ? page.key[0] : p.HasKey ? p.KeyRed : 0,
                          page.has_key ? page.key[1] : p.HasKey ? p.KeyGreen : 0,
                          page.has_key ? page.key[2] : p.HasKey ? p.KeyBlue : 0};
  info.KeyRed = key[0];
  info.KeyGreen = key[1];
  info.KeyBlue = key[2];

  if (int64_t(info.Width) * info.Height * 3 > kMaxBitmapBytes) {
    error = "the image is too large";
    return false;
  }
  const size_t stride = size_t(info.Width) * 3;
  std::vector<uint8_t> pixels(stride * size_t(info.Height));
  std::vector<const uint8_t*> rows(size_t(info.Height));
  for (int32_t y = 0; y < info.Height; ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* dst = pixels.data() + size_t(y) * stride;
    rows[size_t(y)] = dst;
    for (int32_t x = 0; x < info.Width; ++x, dst += 3) {
      const bool clear = qAlpha(src[x]) < 128;
      dst[0] = uint8_t(clear ? key[2] : qBlue(src[x]));
      dst[1] = uint8_t(clear ? key[1] : qGreen(src[x]));
      dst[2] = uint8_t(clear ? key[0] : qRed(src[x]));
    }
  }
  if (!plugins.CreatePage(doc.PluginIndex, at, rows.data(), &info)) {
    error = plugin_name(plugins, doc.PluginIndex) + " could not insert the page";
    std::string ignored;
    reopen(plugins, doc, ignored);  // the plug-in may have changed the image part way
    return false;
  }
  doc.Modified = true;
  return reopen(plugins, doc, error);
}

bool delete_page(const PicPlugins& plugins, TKestelPic& doc, int32_t page, std::string& error) {
  if (!plugins.HasDeletePage(doc.PluginIndex)) {
    error = plugin_name(plugins, doc.PluginIndex) + " cannot delete pages of this picture";
    return false;
  }
  if (page < 0 || page >= doc.pictureInfo.PageCount) {
    error = "there is no page " + std::to_string(page) + " (the picture has " +
            std::to_string(doc.pictureInfo.PageCount) + " pages)";
    return false;
  }
  FileImage& image = file_image();
  const int32_t length = plugins.DeletePage(doc.PluginIndex, page);
  // The plug-in reports the image's new length; a value outside the block would have the
  // writer read past it.
  if (length < 0 || length > image.length) {
    error = plugin_name(plugins, doc.PluginIndex) + " could not delete the page";
    return false;
  }
  image.length = length;
  doc.Modified = true;
  return reopen(plugins, doc, error);
}

bool save_picture(const TKestelPic&, const std::string& path, bool force, std::string& error) {
  if (!force && (file_exists(path) || is_directory(path))) {
    error = path + " exists; not overwritten (--force replaces it)";
    return false;
  }
  const FileImage& image = file_image();
  switch (replace_file(path, image.address, size_t(image.length))) {
    case ReplaceError::None: return true;
    case ReplaceError::Create: error = path + " cannot be created"; return false;
    case ReplaceError::Write: error = path + " cannot be written"; return false;
    case ReplaceError::NotRegular: error = path + " " + replace_error_text(ReplaceError::NotRegular); return false;
  }
  return false;
}

}  // namespace kestel::convert
