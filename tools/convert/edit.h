// Editing pictures through their plug-ins, as the viewer does: the host's picture object holds
// the file image, which the plug-in changes through the host services; after every change the
// image is opened again through the plug-in search. This file adds only the converter's
// argument checks and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/picture/picture_file.h"
#include "tools/convert/convert.h"
#include "tools/png/png.h"

namespace kestel::convert {

// Each returns what failed, or nothing when it went: a failure names path or name when the
// function has one, else what (the picture as the user named it).

// Reads the file into the file image and opens it.
std::optional<Failure> load_picture(PictureFile& picture, const std::string& path);

// Starts a new picture through CreatePicture of the plug-in whose format entry has the mask
// and number given, and opens it under name.
std::optional<Failure> new_picture(PictureFile& picture, const std::string& mask, int32_t entry,
                                   const std::string& name);

struct PageSpec {
  int32_t at = -1;  // -1 appends
  bool has_key = false;  // else the picture's key colour (or black when it has none)
  int32_t key[3] = {0, 0, 0};
  int32_t disp_x = 0, disp_y = 0;
};

// Hands the image's rows to CreatePage, then opens the changed image again. Pixels with
// alpha below one half become the key colour, so that an exported page comes back with its
// transparency.
std::optional<Failure> insert_page(PictureFile& picture, const png::Image& image, const PageSpec& page,
                                   const std::string& what);

std::optional<Failure> delete_page(PictureFile& picture, int32_t page, const std::string& what);

// Writes the file image to path through a new file renamed into place; an existing path only
// with force.
std::optional<Failure> save_picture(PictureFile& picture, const std::string& path, bool force,
                                    const std::string& what);

}  // namespace kestel::convert
