/*
 * Writes a picture's page list as JSON, reads it back with checks on types and ranges, and looks
 * up the entry for an image file. PageListFinder reads the lists in an image's folder on the first
 * request for that folder, merges their pages into one map by file name and answers later requests
 * from it. A JSON file that parse_page_list refuses is skipped there without a message. Parsing
 * needs the JSON reader at build time; writing does not.
 */
#include "tools/convert/page_list.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/dir.h"
#include "platform/file.h"
#include "tools/convert/json.h"

#ifdef KESTEL_HAVE_JSON_READER
#include <nlohmann/json.hpp>
#endif

namespace kestel::convert {

namespace {

// Alpha is left out; the parser sets it to 255 for the colours it reads.
std::string rgb_json(const png::Colour& c) {
  return "[" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "]";
}

// Two lower-case digits a byte, high half first: 0x0A becomes "0a".
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += digits[b >> 4], out += digits[b & 15];
  return out;
}

// Lists larger than this are no lists of pages (a picture has at most a few thousand).
constexpr uintmax_t kMaxListBytes = 16u << 20;

}  // namespace

// The key, palette and appData are written only when present, and the parser treats their absence
// as none. Each page goes on its own line.
std::string page_list_json(const PageList& list) {
  JsonObject o = JsonObject::record();
  o.str("picture", list.picture);
  if (list.has_key) o.raw("key", rgb_json(list.key));
  if (!list.palette.empty()) {
    std::string entries = "[";
    for (size_t i = 0; i < list.palette.size(); ++i) entries += (i ? "," : "") + rgb_json(list.palette[i]);
    o.raw("palette", entries + "]");
  }
  std::string pages = "[";
  for (size_t i = 0; i < list.pages.size(); ++i) {
    const ListedPage& p = list.pages[i];
    JsonObject page;
    page.num("page", p.page).str("file", p.file).num("dispX", p.disp_x).num("dispY", p.disp_y);
    if (!p.app_data.empty()) page.str("appData", hex(p.app_data));
    pages += (i ? ",\n  " : "\n  ") + page.done();
  }
  o.raw("pages", pages + "\n]");
  return o.done() + "\n";
}

#ifdef KESTEL_HAVE_JSON_READER

bool parse_page_list(ByteView text, PageList& list, std::string& error) {
  using json = nlohmann::json;
  // Counts open objects and arrays while parsing, to bound the nesting of arbitrary JSON. A list
  // of pages needs three levels (the object, its pages array, a page), so the limit of eight
  // leaves room for additional fields.
  int depth = 0;
  bool too_deep = false;
  const json::parser_callback_t bound = [&](int, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) too_deep |= ++depth > 8;
    if (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end) --depth;
    return !too_deep;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // test catches.
  const json doc = json::parse(text.data(), text.data() + text.size(), bound, false);
  if (doc.is_discarded() || too_deep || !doc.is_object() || !doc.contains("pages") || !doc["pages"].is_array()) {
    error = "not a list of pages (JSON with \"pages\")";
    return false;
  }
  const auto integer = [](const json& o, const char* key, int64_t low, int64_t high, int64_t& out) {
    if (!o.is_object() || !o.contains(key) || !o[key].is_number()) return false;
    const double v = o[key].get<double>();
    // Written as a negated range so that a NaN fails as well. A whole number in floating form
    // passes, so 12.0 is read as 12 while 12.5 is refused. The 32-bit bounds used by the callers
    // are exact in a double.
    if (!(v >= double(low) && v <= double(high)) || v != std::floor(v)) return false;
    out = int64_t(v);
    return true;
  };
  const auto colour = [](const json& c, png::Colour& out) {
    if (!c.is_array() || c.size() != 3) return false;
    uint8_t v[3];
    for (size_t k = 0; k < 3; ++k) {
      // Stricter than integer above: the reader stores -1 as signed and 255.0 as floating, so both
      // are refused.
      if (!c[k].is_number_unsigned() || c[k].get<uint64_t>() > 255) return false;
      v[k] = uint8_t(c[k].get<uint64_t>());
    }
    out = {v[0], v[1], v[2], 255};
    return true;
  };
  // Cleared once the document has the right outer shape; a later error can leave the list partly
  // filled.
  list = PageList{};
  if (doc.contains("picture") && doc["picture"].is_string()) list.picture = doc["picture"].get<std::string>();
  if (doc.contains("key")) {
    if (!colour(doc["key"], list.key)) {
      error = "\"key\" is not [r,g,b]";
      return false;
    }
    list.has_key = true;
  }
  if (doc.contains("palette")) {
    const json& p = doc["palette"];
    if (!p.is_array() || p.size() > 256) {
      error = "\"palette\" is not a list of at most 256 colours";
      return false;
    }
    for (const json& c : p) {
      png::Colour entry;
      if (!colour(c, entry)) {
        error = "\"palette\" holds an entry that is not [r,g,b]";
        return false;
      }
      list.palette.push_back(entry);
    }
  }
  size_t index = 0;
  for (const json& p : doc["pages"]) {
    const std::string which = "page entry " + std::to_string(index++);
    ListedPage page;
    int64_t number = 0, x = 0, y = 0;
    if (!p.is_object() || !p.contains("file") || !p["file"].is_string()) {
      error = which + " names no \"file\"";
      return false;
    }
    page.file = p["file"].get<std::string>();
    // The page number is optional: a missing or unusable one leaves 0, whereas bad displacements
    // fail the list.
    if (p.contains("page") && integer(p, "page", 0, INT32_MAX, number)) page.page = int32_t(number);
    // Displacements as large as any format's fields could be; a plug-in refuses those past its own.
    if (!integer(p, "dispX", INT32_MIN, INT32_MAX, x) || !integer(p, "dispY", INT32_MIN, INT32_MAX, y)) {
      error = which + " has no whole \"dispX\" and \"dispY\"";
      return false;
    }
    page.disp_x = int32_t(x);
    page.disp_y = int32_t(y);
    if (p.contains("appData")) {
      const json& a = p["appData"];
      // A value that is not a string becomes one character, whose odd length fails the test below
      // with the same message.
      const std::string digits = a.is_string() ? a.get<std::string>() : std::string("?");
      if (digits.size() % 2 != 0 || digits.size() > 8192 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(uint8_t(c)) != 0; })) {
        error = which + " has an \"appData\" that is not an even number of hex digits";
        return false;
      }
      // The digits are already checked, so stoi cannot throw. 8192 digits are the limit, which
      // makes at most 4096 bytes.
      for (size_t i = 0; i < digits.size(); i += 2) page.app_data.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    list.pages.push_back(std::move(page));
  }
  return true;
}

#else

// With this version PageListFinder finds no page in any folder.
bool parse_page_list(ByteView, PageList&, std::string& error) {
  error = "this build reads no lists of pages (built without a JSON reader)";
  return false;
}

#endif

// The pointer refers to an entry of folders_. Map entries do not move when others are added, so it
// remains valid for the life of the finder.
const ListedPage* PageListFinder::find(const std::string& image_path) {
  const std::string folder = directory_of(image_path);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    std::map<std::string, ListedPage> named;
    std::vector<std::string> lists = find_files_with_suffix(folder.empty() ? "./" : folder, ".json");
    // Sorting decides which list wins when two name the same file. Within one list the earlier
    // entry wins.
    std::sort(lists.begin(), lists.end());
    for (const std::string& name : lists) {
      const std::string path = path_join(folder, name);
      std::error_code ec;
      // The size is checked before reading, so a huge JSON file is never loaded.
      const uintmax_t size = std::filesystem::file_size(path, ec);
      std::vector<uint8_t> bytes;
      PageList list;
      std::string ignored;
      // Other JSON (an atlas, anything) is no list of pages and is passed over.
      if (ec || size > kMaxListBytes || !read_file(path, bytes) ||
          !parse_page_list(ByteView(bytes.data(), bytes.size()), list, ignored))
        continue;
      for (ListedPage& page : list.pages) named.emplace(page.file, std::move(page));  // the first list wins
    }
    // A folder without usable lists is stored as an empty map, so it is not searched again. Lists
    // added after the first request are not seen.
    it = folders_.emplace(folder, std::move(named)).first;
  }
  const auto page = it->second.find(file_name_of(image_path));
  return page == it->second.end() ? nullptr : &page->second;
}

}  // namespace kestel::convert
