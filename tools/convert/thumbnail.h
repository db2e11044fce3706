// Thumbnails for file managers: the first page of a picture fitted into a square, as the
// desktop's thumbnailer entry asks kestel-convert for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/convert/failure.h"
#include "tools/png/png.h"

namespace kestel::convert {

inline constexpr int32_t kDefaultThumbnailSize = 128;
// Larger thumbnails than this are not made: no file manager asks for them.
inline constexpr int32_t kMaxThumbnailSize = 4096;
// File managers run thumbnailers on every file a user downloads: the work on one is bounded.
// A picture file is read into memory only up to this size, and a first page is reduced (row by
// row, none kept) only up to this many pixels.
inline constexpr int64_t kMaxThumbnailInputBytes = int64_t(64) << 20;
inline constexpr int64_t kMaxThumbnailPixels = int64_t(64) << 20;

// image fitted into size x size keeping its aspect: enlarged pixel for pixel (nearest
// neighbour, so small sprites stay crisp), reduced by averaging the pixels each output pixel
// covers, weighted by their alpha so that transparent pixels lend no colour. The result is Rgba
// when the image has any transparency, else Rgb; empty for an empty image.
png::Image fit_thumbnail(const png::Image& image, int32_t size);

// The whole command: the first page of input through the plug-ins of formats, fitted into size,
// written to output as PNG (an existing regular file is written in place, a missing one made
// anew; a link is refused). Returns what failed, or nothing.
std::optional<Failure> make_thumbnail(const std::string& formats, const std::string& input, const std::string& output,
                                      int32_t size);

inline constexpr const char* kThumbnailUsage =
    "Usage: kestel-convert thumbnail [-s SIZE] INPUT OUTPUT.png\n"
    "Writes the first page of INPUT fitted into SIZE x SIZE pixels (default 128), keeping its\n"
    "aspect and transparency; small pages are enlarged pixel for pixel. INPUT - reads standard\n"
    "input, OUTPUT - writes the PNG to standard output.\n"
    "  -s, --size=SIZE     the longer side of the thumbnail, 1 to 4096\n"
    "      --formats=DIR   picture plug-ins (default: Formats beside the program)\n";

}  // namespace kestel::convert
