/*
 * Reads a colour palette from an indexed PNG, a JASC or GIMP text palette, or 768 raw bytes, and
 * returns its colours as opaque. The opening bytes choose the reader, and a file that matches one
 * is not tried as another. Raw data has no signature, so it is recognised by length alone and
 * tried last. On failure error is set and the palette may hold the colours read so far.
 */
#include "tools/convert/palette_file.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace kestel::convert {

namespace {

// The length test comes first so that a short file is not read past its end.
bool starts_with(ByteView bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// The lines of a text palette, without their line ends.
std::vector<std::string_view> lines_of(ByteView bytes) {
  std::vector<std::string_view> out;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Three numbers from 0 to 255 at the start of the line, separated by blanks; what follows (a
// GIMP colour's name) is not read.
bool three_numbers(std::string_view line, png::Colour& out) {
  int v[3];
  const char* p = line.data();
  const char* end = line.data() + line.size();
  for (int& n : v) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars skips no blanks, hence the loop before it. It accepts a minus sign, so negative
    // values need their own test, and an overflowing number comes back as an error.
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || n < 0 || n > 255) return false;
    p = next;
  }
  // The third number must end at a blank or at the line's end: "255 0 0 Red" passes, "255 0 0x"
  // does not.
  if (p < end && *p != ' ' && *p != '\t') return false;
  out = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 255};
  return true;
}

}  // namespace

bool read_palette_file(ByteView bytes, std::vector<png::Colour>& palette, std::string& error) {
  palette.clear();
  if (starts_with(bytes, "\x89PNG")) {
    png::Image image;
    if (!png::decode(bytes, image, error, png::DecodeTo::Native)) return false;
    if (image.layout != png::Layout::Indexed || image.palette.empty()) {
      error = "the PNG has no palette (it is not an indexed image)";
      return false;
    }
    // Transparency in the PNG's palette is dropped.
    for (png::Colour c : image.palette) palette.push_back({c.red, c.green, c.blue, 255});
    return true;
  }
  if (starts_with(bytes, "JASC-PAL")) {
    const std::vector<std::string_view> lines = lines_of(bytes);
    int count = 0;
    // The third line holds the count and the colours start on the fourth, so a count of 2 needs at
    // least 5 lines. The order of the tests matters: the line count guards lines[2], and the range
    // of count guards the cast. Lines after the last counted colour are ignored.
    if (lines.size() < 3 || std::from_chars(lines[2].data(), lines[2].data() + lines[2].size(), count).ec != std::errc() ||
        count < 1 || count > 256 || lines.size() < size_t(3 + count)) {
      error = "the JASC palette does not list 1 to 256 colours";
      return false;
    }
    for (int i = 0; i < count; ++i) {
      png::Colour c;
      if (!three_numbers(lines[size_t(3 + i)], c)) {
        error = "line " + std::to_string(4 + i) + " of the JASC palette is not three numbers from 0 to 255";
        return false;
      }
      palette.push_back(c);
    }
    return true;
  }
  if (starts_with(bytes, "GIMP Palette")) {
    const std::vector<std::string_view> lines = lines_of(bytes);
    // Starts after the signature line. Blank lines, comments and the Name: and Columns: headings
    // are skipped.
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] == '#' || line.substr(0, 5) == "Name:" ||
          line.substr(0, 8) == "Columns:")
        continue;
      png::Colour c;
      if (!three_numbers(line, c)) {
        error = "line " + std::to_string(i + 1) + " of the GIMP palette is not a colour";
        return false;
      }
      // Checked once a further colour has been read, so exactly 256 are accepted and comments
      // after them do no harm.
      if (palette.size() == 256) {
        error = "the GIMP palette holds more than 256 colours";
        return false;
      }
      palette.push_back(c);
    }
    if (palette.empty()) error = "the GIMP palette holds no colour";
    return !palette.empty();
  }
  if (bytes.size() == 768) {
    // Three bytes a colour in red, green, blue order; the last entry reads bytes 765 to 767.
    for (size_t i = 0; i < 256; ++i) palette.push_back({bytes.u8(3 * i), bytes.u8(3 * i + 1), bytes.u8(3 * i + 2), 255});
    return true;
  }
  error = "not a palette: neither an indexed PNG, a JASC or GIMP palette, nor 768 bytes";
  return false;
}

}  // namespace kestel::convert
