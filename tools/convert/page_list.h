// The list of pages written beside exported page images (NAME.json): the picture they came
// from, its key colour and palette, and for each page file its displacement and its record of
// application data. Paint programs drop the PNG chunks that carry displacements; this file
// survives them, so import finds each page's place again. Nothing in it is format-specific:
// every picture plug-in's pages are listed the same way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tools/png/png.h"

namespace kestel::convert {

struct ListedPage {
  std::string file;  // the page image's file name, beside the list
  int32_t page = 0;
  int32_t disp_x = 0, disp_y = 0;
  std::vector<uint8_t> app_data;  // empty when the page has none
};

struct PageList {
  std::string picture;  // the picture's name as the export was given it
  bool has_key = false;
  png::Colour key;
  std::vector<png::Colour> palette;  // empty for pictures without one
  std::vector<ListedPage> pages;
};

// The list as JSON: {"picture", "key":[r,g,b], "palette":[[r,g,b],...], "pages":[{"page",
// "file", "dispX", "dispY", "appData":"hex"}, ...]}.
std::string page_list_json(const PageList& list);
// False with error set for anything that is not such JSON.
bool parse_page_list(ByteView json, PageList& list, std::string& error);

// Where import looks for an image's displacement and application data when its PNG carries no
// grAb chunk: the lists (*.json of at most a few megabytes) in the image's folder, the first in
// name order that names the image's file. Each folder is read once.
class PageListFinder {
 public:
  const ListedPage* find(const std::string& image_path);

 private:
  std::map<std::string, std::map<std::string, ListedPage>> folders_;
};

}  // namespace kestel::convert
