// Editing pictures through their plug-ins, as the viewer does: the host's picture session holds
// the file image, which the plug-in changes through the host services; after every change the
// image is opened again through the plug-in search. This file adds only the converter's
// failures and overwrite rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/picture_session.h"
#include "tools/convert/convert.h"
#include "tools/png/png.h"

namespace kestel::convert {

// Each returns what failed, or nothing when it went: a failure names path or name when the
// function has one, else what (the picture as the user named it).

// Reads the file into the file image and opens it.
std::optional<Failure> load_picture(PictureSession& picture, const std::string& path);

// Starts a new picture through CreatePicture of the plug-in whose format entry has the mask
// and number given, and opens it under name; groups, when given, is the number of page groups
// and their speed for SetPageGroups (an FRM's directions and frames per second).
std::optional<Failure> new_picture(PictureSession& picture, const std::string& mask, int32_t entry,
                                   const std::string& name, const int32_t* groups = nullptr);

// Hands the image's rows to CreatePage, then opens the changed image again. Pixels with
// alpha below one half become the key colour, so that an exported page comes back with its
// transparency.
std::optional<Failure> insert_page(PictureSession& picture, const png::Image& image, const PageSpec& page,
                                   const std::string& what, Recolouring* recoloured = nullptr);

// The palette of a picture without pages for the images to come (see choosePalette).
std::optional<Failure> choose_palette(PictureSession& picture, const std::vector<const png::Image*>& images,
                                      const std::vector<png::Colour>* given, const PageSpec& wanted,
                                      const std::string& what, bool& ready);
std::optional<Failure> set_page(PictureSession& picture, int32_t page, const int32_t* disp,
                                const std::vector<uint8_t>* app_data, const std::string& what);
std::optional<Failure> replace_page(PictureSession& picture, int32_t page, const png::Image& image,
                                    const PageSpec& wanted, bool has_disp, const std::string& what,
                                    Recolouring* recoloured = nullptr);

std::optional<Failure> delete_page(PictureSession& picture, int32_t page, const std::string& what);

// Writes the file image to path through a new file renamed into place; an existing path only
// with force.
std::optional<Failure> save_picture(PictureSession& picture, const std::string& path, bool force,
                                    const std::string& what);

}  // namespace kestel::convert
