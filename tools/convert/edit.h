// Editing pictures through their plug-ins, as the viewer does: the picture's bytes are the
// process's file image, which the plug-in changes through the host services; after every
// change the image is opened again through the plug-in search.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

#include "host/kestelpic.h"
#include "host/picplugins.h"

namespace kestel::convert {

// Reads the file into the file image and opens it.
bool load_picture(const PicPlugins& plugins, const std::string& path, TKestelPic& doc,
                  std::string& error);

// Starts a new picture in an empty file image through CreatePicture of the plug-in whose
// format entry has the mask and number given, and opens it under name.
bool new_picture(const PicPlugins& plugins, const std::string& mask, int32_t entry,
                 const std::string& name, TKestelPic& doc, std::string& error);

struct PageSpec {
  int32_t at = -1;  // -1 appends
  bool has_key = false;  // else the picture's key colour (or black when it has none)
  int32_t key[3] = {0, 0, 0};
  int32_t disp_x = 0, disp_y = 0;
};

// Hands the image's rows to CreatePage, then opens the changed image again. Pixels with
// alpha below one half become the key colour, so that an exported page comes back with its
// transparency.
bool insert_page(const PicPlugins& plugins, TKestelPic& doc, const QImage& image,
                 const PageSpec& page, std::string& error);

bool delete_page(const PicPlugins& plugins, TKestelPic& doc, int32_t page, std::string& error);

// Writes the file image to path through a new file renamed into place; an existing path only
// with force.
bool save_picture(const TKestelPic& doc, const std::string& path, bool force, std::string& error);

}  // namespace kestel::convert
