#include "tools/convert/convert.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/archive/members.h"
#include "host/picture/colour.h"
#include "platform/dir.h"
#include "files/output_tree.h"
#include "tools/convert/json.h"
#include "tools/convert/page_list.h"
#include "tools/convert/patterns.h"
#include "tools/convert/anim.h"
#include "tools/convert/sheet.h"

namespace kestel::convert {

namespace {

// Folders nested deeper than this are not entered, so that a link loop ends.
constexpr int kMaxDepth = 64;

// A byte that stands in for the data of an empty file, which cannot be mapped.
uint8_t empty_image[1] = {0};

bool plugins_take(const Host& host, const std::string& name, ByteView data, const PictureSource* source = nullptr) {
  const uint8_t* bytes = data.empty() ? empty_image : data.data();
  if (data.size() > size_t(INT32_MAX)) return false;
  return host.plugins.Find(name.c_str(), bytes, int32_t(data.size()), source) >= 0;
}

// An input's bytes. A copy: a file cut short by another program while it is read is an error
// for that file, where touching a mapping's lost pages would end the whole run.
MappedFile read_input(const std::string& path, MapError& error) {
  return MappedFile::map(path, &error, MapMode::Copy);
}

// Keeps a loose picture's bytes with it for its export, within the budget.
void keep_read(Inputs& inputs, Item& item, MappedFile& mapping) {
  if (!mapping || mapping.size() > kMaxKeptBytes - inputs.kept) return;
  inputs.kept += mapping.size();
  item.read = std::make_shared<MappedFile>(std::move(mapping));
}

struct Gatherer {
  Host& host;
  const GatherOptions& options;
  Inputs& inputs;

  void error(const std::string& display, const std::string& message) {
    Item item;
    item.kind = Item::Kind::Error;
    item.display = display;
    item.error = message;
    inputs.items.push_back(std::move(item));
  }

  bool takes(const std::string& name, ByteView data, const PictureSource* source) {
    return plugins_take(host, name, data, source);
  }

  // A file given as an argument (in_folder false) or met in a folder.
  void file(const std::string& path, const std::string& output, bool in_folder) {
    MapError map_error = MapError::None;
    MappedFile mapping = read_input(path, map_error);
    file(path, output, in_folder, std::move(mapping), map_error);
  }

  // The same with the file read already (read_input's result).
  void file(const std::string& path, const std::string& output, bool in_folder, MappedFile mapping,
            MapError map_error) {
    if (!mapping && map_error != MapError::Empty) {
      error(path, map_error == MapError::Changed ? "changed while it was read" : "cannot be read");
      return;
    }
    const PictureSource loose = loose_source(inputs.as.c_str());
    if (takes(path, mapping.view(), inputs.as.empty() ? nullptr : &loose)) {
      Item item;
      item.display = path;
      item.name = path;
      item.output = output;
      item.path = path;
      keep_read(inputs, item, mapping);
      inputs.items.push_back(std::move(item));
      return;
    }
    if (mapping) {
      const ByteView view = mapping.view();
      const bool found = host.archives.visit(path, view, [&](const archive::ArchiveListing& listing,
                                                             const MemberReader& read) {
        inputs.archives.push_back({path, std::move(mapping)});
        const size_t slash = output.rfind('/');
        const std::string below = options.archive_folder ? output
                                  : slash == std::string::npos ? std::string()
                                                               : output.substr(0, slash);
        archive(int(inputs.archives.size() - 1), below, listing, read);
      });
      if (found) return;
    }
    if (in_folder)
      ++inputs.skipped;
    else
      error(path, map_error == MapError::Empty ? "empty file: no plug-in takes it"
                                               : "no plug-in takes this file and it is no archive");
  }

  void archive(int index, const std::string& output, const archive::ArchiveListing& listing,
               const MemberReader& read) {
    const ArchiveSource& source = inputs.archives[size_t(index)];
    Item summary;
    summary.kind = Item::Kind::ArchiveSummary;
    summary.display = source.path;
    summary.format = listing.format;
    for (const archive::ArchiveMember& m : listing.members)
      source.members->add(m.name, m.inside ? source.mapping.view().sub(size_t(m.position), m.length) : ByteView());
    for (size_t i = 0; i < listing.members.size(); ++i) {
      const archive::ArchiveMember& m = listing.members[i];
      if (!patterns_select(options.members, m.name) && !patterns_select(options.members, m.utf8_name)) continue;
      ++summary.members;
      const std::string display = source.path + ":" + m.utf8_name;
      MemberBytes bytes;
      std::string why;
      if (!read(m, bytes, why)) {
        error(display, why);
        continue;
      }
      const std::optional<std::string> safe = archive::tree_output_path(m.utf8_name);
      const std::string name = safe && !safe->empty() ? *safe : archive::flat_output_path(m.utf8_name);
      const PictureSource surroundings = source.members->record(int32_t(i), options.as.empty() ? nullptr : options.as.c_str());
      if (bytes.too_large || !takes(name, bytes.view, &surroundings)) {
        ++summary.others;
        continue;
      }
      if (options.for_export && (!safe || safe->empty() || safe->back() == '/')) {
        error(display, "the member name is not a safe path; not exported");
        continue;
      }
      ++summary.pictures;
      Item item;
      item.display = display;
      item.name = name;
      item.output = path_join(output, safe ? *safe : name);
      item.archive = index;
      item.member_index = int32_t(i);
      item.position = m.position;
      item.length = m.length;
      item.member = m.utf8_name;
      item.unpacked = std::move(bytes.unpacked);
      inputs.items.push_back(std::move(item));
    }
    if (listing.cut)
      error(source.path, "the member list cannot be read past member " + std::to_string(listing.members.size()));
    inputs.items.push_back(std::move(summary));
  }

  // Folders walked so far: a link back to one (a -> ., a link to a parent) or a second way into
  // one is walked no further.
  std::set<FolderId> walked;

  void folder(const std::string& dir, const std::string& output, int depth) {
    const std::optional<FolderId> id = folder_identity(dir);
    if (id && !walked.insert(*id).second) return;
    std::vector<DirEntry> entries;
    if (!list_directory(dir, entries)) {
      error(dir, "folder cannot be read");
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string path = path_join(dir, e.name);
      const std::string out = path_join(output, e.name);
      if (e.is_directory) {
        // Not into a folder link unless asked: it may lead anywhere (to /, out of the tree).
        if (depth < kMaxDepth && (!e.is_link || options.follow_links)) folder(path, out, depth + 1);
      } else if (options.defer) {
        Item item;
        item.kind = Item::Kind::Unchecked;
        item.display = item.name = item.path = path;
        item.output = out;
        inputs.items.push_back(std::move(item));
      } else {
        file(path, out, true);
      }
    }
  }
};

}  // namespace

bool output_exists(const std::string& path) { return name_taken(path); }

std::string exists_text(const std::string& path) { return path + " exists; not overwritten (--force replaces it)"; }

Host::Host(const std::string& formats, const std::vector<std::string>& modules) : plugins(formats) {
  for (archive::ArchiveModules::Unloaded& u : archives.load(modules)) unloaded.push_back({u.path, u.why});
}

Inputs gather(Host& host, const std::vector<std::string>& arguments, const GatherOptions& options) {
  Inputs inputs;
  inputs.as = options.as;
  Gatherer g{host, options, inputs, {}};
  for (const std::string& arg : arguments) {
    if (is_directory(arg))
      g.folder(arg, "", 0);
    else if (file_exists(arg))
      g.file(arg, file_name_of(arg), false);
    else
      g.error(arg, "no such file or folder");
  }
  return inputs;
}

Inputs gather_unchecked(Host& host, const std::vector<const Item*>& files, const GatherOptions& options) {
  Inputs inputs;
  inputs.as = options.as;
  GatherOptions now = options;
  now.defer = false;
  Gatherer g{host, now, inputs, {}};
  for (const Item* item : files) {
    // The bytes the planner read to find out what it is, where it kept them.
    if (item->read)
      g.file(item->path, item->output, true, std::move(*item->read), MapError::None);
    else
      g.file(item->path, item->output, true);
  }
  return inputs;
}

namespace {

bool is_picture_file(const Host& host, const std::string& path, const std::string& as) {
  MapError map_error = MapError::None;
  const MappedFile mapping = MappedFile::map(path, &map_error);
  if (!mapping && map_error != MapError::Empty) return false;
  const PictureSource loose = loose_source(as.c_str());
  return plugins_take(host, path, mapping.view(), as.empty() ? nullptr : &loose);
}

}  // namespace

void OutputClaims::refuse_shared(const Host& host, Inputs& inputs) {
  for (Item& item : inputs.items) {
    if (!item.exported()) continue;
    const bool unchecked = item.kind == Item::Kind::Unchecked;
    auto [it, fresh] = claims_.try_emplace(item.output, Claim{item.display, item.path, unchecked});
    if (fresh) continue;
    Claim& first = it->second;
    if (first.unresolved) {
      first.unresolved = false;
      // The first is no picture: the name is this one's.
      if (!is_picture_file(host, first.path, inputs.as)) {
        first = Claim{item.display, item.path, unchecked};
        continue;
      }
    }
    if (unchecked && !is_picture_file(host, item.path, inputs.as)) continue;
    Item refused;
    refused.kind = Item::Kind::Error;
    refused.display = item.display;
    refused.error = "exports to the same files as " +
                      (first.display == item.display ? "an earlier member of that name" : first.display) +
                      "; not exported";
    item = std::move(refused);
  }
}

bool OpenedPicture::open(const Host& host, const Inputs& inputs, const Item& item, std::string& error) {
  session_->setPlugins(&host.plugins);
  PictureOutcome opened;
  const char* as = inputs.as.empty() ? nullptr : inputs.as.c_str();
  PictureSource surroundings = loose_source(as);
  if (item.archive >= 0) surroundings = inputs.archives[size_t(item.archive)].members->record(item.member_index, as);
  const PictureSource* source = as || item.archive >= 0 ? &surroundings : nullptr;
  if (item.unpacked || item.archive >= 0 || item.read) {
    const ByteView bytes =
        item.unpacked ? ByteView(item.unpacked->data(), item.unpacked->size())
        : item.read   ? item.read->view()
                      : inputs.archives[size_t(item.archive)].mapping.view().sub(size_t(item.position), item.length);
    if (bytes.size() > size_t(INT32_MAX)) {
      error = "too large for the plug-ins";
      return false;
    }
    session_->setSource(source);
    opened = session_->openBytes(item.name, bytes.data(), int32_t(bytes.size()));
  } else {
    session_->setSource(source);
    opened = session_->open(item.path);
  }
  session_->setSource(nullptr);
  taken_ = opened.taken;
  unread_ = opened.code == kPicCannotOpen || opened.code == kPicNoMemory;
  switch (opened.code) {
    case kPicOk: return true;
    case kPicNoMemory: error = "too large for the plug-ins"; break;
    case kPicUnsupported:
      error = taken_ ? "the plug-in cannot open this picture" : "no plug-in takes this file";
      break;
    default: error = "cannot be read"; break;
  }
  return false;
}

bool OpenedPicture::needs_gathering(const Host& host, const Item& item) const {
  // An empty file is counted; one that cannot be read gets gather's error line.
  return unread_ || host.archives.claims(item.path, session_->bytes());
}

std::string describe(const Host& host, OpenedPicture& picture, const Item& item, bool json, bool& complete) {
  const PictureInfo& info = picture.info();
  const FormatInfo& format = picture.format();
  const std::string plugin = picture.plugin() >= 0 ? host.plugins.entry(picture.plugin()).FileName : "";
  const std::string format_name = text_field(format.FormatName, sizeof format.FormatName);
  const std::string type_name = text_field(format.TypeName, sizeof format.TypeName);
  const std::vector<PageInfo> pages = picture.pages();
  complete = pages.size() == size_t(std::max(info.PageCount, 0));
  const std::string key = std::to_string(uint8_t(info.KeyRed)) + "," + std::to_string(uint8_t(info.KeyGreen)) +
                          "," + std::to_string(uint8_t(info.KeyBlue));
  // Application data: a record per page, shown with what the plug-in says the game reads of
  // it, or data of another kind, which every edit keeps as it is.
  PictureSession& session = picture.session();
  const int32_t app_size = session.appDataSize();
  std::vector<std::vector<uint8_t>> records(pages.size());
  std::vector<std::string> fields(pages.size());
  bool per_page = app_size > 0;
  for (size_t i = 0; per_page && i < pages.size(); ++i) per_page = session.pageAppData(int32_t(i), records[i], &fields[i]);
  const auto hex = [](const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) out += digits[b >> 4], out += digits[b & 15];
    return out;
  };
  if (json) {
    JsonObject o = JsonObject::record();
    o.str("file", item.display);
    if (item.archive >= 0) o.str("archive", item.display.substr(0, item.display.size() - item.member.size() - 1)).str("member", item.member);
    o.str("plugin", plugin).str("format", format_name).str("type", type_name);
    o.str("game", text_field(format.GameName, sizeof format.GameName));
    o.str("mask", text_field(format.Mask, sizeof format.Mask));
    o.num("pageCount", info.PageCount).num("bits", info.Bits);
    o.raw("key", info.HasKey ? "[" + key + "]" : "null");
    std::string list = "[";
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i) list += ",";
      JsonObject p;
      p.num("page", int64_t(i)).num("width", pages[i].Width).num("height", pages[i].Height)
          .num("dispX", pages[i].DispX).num("dispY", pages[i].DispY);
      if (per_page) {
        p.str("appData", hex(records[i]));
        // The plug-in's "name=value" words, as numbers.
        JsonObject f;
        for (size_t at = 0; at < fields[i].size();) {
          size_t end = fields[i].find(' ', at);
          if (end == std::string::npos) end = fields[i].size();
          const std::string word = fields[i].substr(at, end - at);
          const size_t eq = word.find('=');
          int64_t v = 0;
          if (eq != std::string::npos &&
              std::from_chars(word.data() + eq + 1, word.data() + word.size(), v).ptr == word.data() + word.size())
            f.num(word.substr(0, eq), v);
          at = end + 1;
        }
        p.raw("appFields", f.done());
      }
      list += p.done();
    }
    o.raw("pages", list + "]");
    if (app_size > 0) o.num("appDataSize", app_size).raw("appDataPerPage", per_page ? "true" : "false");
    if (!complete) o.str("error", "page " + std::to_string(pages.size()) + " cannot be opened");
    return o.done() + "\n";
  }
  std::string out = archive::printable(item.display) + "\n";
  out += "  plug-in  " + plugin + "\n";
  out += "  format   " + format_name + "\n";
  out += "  type     " + (type_name.empty() ? std::string("-") : type_name) + "\n";
  out += "  pages    " + std::to_string(info.PageCount) + "\n";
  out += "  bits     " + std::to_string(info.Bits) + "\n";
  out += "  key      " + (info.HasKey ? key : std::string("none")) + "\n";
  if (app_size > 0)
    out += "  app data " + std::to_string(app_size) + " bytes" +
           (per_page ? ", a record per page\n" : ", not a record per page (kept as it is)\n");
  for (size_t i = 0; i < pages.size(); ++i) {
    out += "  page " + std::to_string(i) + "   " + std::to_string(pages[i].Width) + "x" +
           std::to_string(pages[i].Height) + ", displacement " + std::to_string(pages[i].DispX) + "," +
           std::to_string(pages[i].DispY) + "\n";
    if (per_page) out += "    app data " + hex(records[i]) + (fields[i].empty() ? "" : ": " + fields[i]) + "\n";
  }
  if (!complete) out += "  error    page " + std::to_string(pages.size()) + " cannot be opened\n";
  return out;
}

std::string describe_summary(const Item& item, bool json) {
  if (json)
    return JsonObject::record().str("archive", item.display).str("format", item.format).num("members", int64_t(item.members))
               .num("pictures", int64_t(item.pictures)).num("others", int64_t(item.others)).done() + "\n";
  return archive::printable(item.display) + ": " + (item.format.empty() ? std::string("archive") : item.format + " archive") + ", " +
         std::to_string(item.members) + " members, " +
         std::to_string(item.pictures) + " pictures, " + std::to_string(item.others) +
         " members no plug-in takes\n";
}

std::string describe_error(const Item& item, bool json) {
  if (json) return JsonObject::record().str("file", item.display).str("error", item.error).done() + "\n";
  return archive::printable(item.display + ": " + item.error) + "\n";
}

png::Chunk grab_chunk(int32_t disp_x, int32_t disp_y) {
  png::Chunk chunk;
  chunk.type = {'g', 'r', 'A', 'b'};
  chunk.data.resize(8);
  // The chunk names the point of the image that lands on the sprite's position; the image is
  // drawn displaced by minus it, so it holds the displacement negated.
  const uint32_t x = uint32_t(-int64_t(disp_x)), y = uint32_t(-int64_t(disp_y));
  put_u32be(chunk.data.data(), x);
  put_u32be(chunk.data.data() + 4, y);
  chunk.place = png::Chunk::Place::BeforeImage;
  return chunk;
}

bool read_grab(ByteView png_file, int32_t& disp_x, int32_t& disp_y) {
  for (const png::ChunkView& c : png::chunks_of(png_file)) {
    if (std::memcmp(c.type.data(), "grAb", 4) != 0 || c.data.size() != 8) continue;
    const int32_t x = c.data.i32be(0), y = c.data.i32be(4);
    // INT32_MIN has no negation in 32 bits: no displacement stores it.
    if (x == INT32_MIN || y == INT32_MIN) return false;
    disp_x = -x;
    disp_y = -y;
    return true;
  }
  return false;
}

std::optional<Failure> write_output(const std::string& out_dir, const std::string& relative, ByteView data,
                                    bool force, const std::string& display, bool* taken) {
  // One tree per process (workers are processes), kept open across pages: folders below the
  // output folder are walked without following links, and an existing output is removed and
  // the new file created in its place, written once, as tar writes (a file made unnamed and
  // linked in costs a third more per file, and a killed export is made again anyway). Without
  // force the exclusive creation of the name is the one step that decides, so two writers of
  // one output never both succeed.
  static OutputTree tree;
  static std::string tree_root;
  if (!tree.is_open() || tree_root != out_dir) {
    tree = OutputTree::open(out_dir);
    tree_root = out_dir;
  }
  return write_output(tree, out_dir, relative, data, force, display, taken);
}

std::optional<Failure> write_output(OutputTree& tree, const std::string& out_dir, const std::string& relative,
                                    ByteView data, bool force, const std::string& display, bool* taken) {
  const std::string path = path_join(out_dir, relative);
  // Exported images can be made again, so unlike saved pictures they are not synced one by one.
  switch (tree.write(relative, data.data(), data.size(), force ? Existing::Replace : Existing::Keep)) {
    case OutputError::None: return std::nullopt;
    case OutputError::Exists:
      if (taken) *taken = true;
      return Failure{display, exists_text(path)};
    default: return Failure{display, path + ": " + tree.error_text()};
  }
}

std::string page_list_name(const ExportOptions& options, const Item& item) {
  if (options.layout == Layout::Folder) return item.output + "/" + file_name_of(item.output) + ".json";
  return item.output + ".json";
}

// Pads the number to the digits of the page count so that names sort in page order: page 7 of 100
// is "007", and page 7 of 10 is "07". count must be the whole picture's, or parts exported
// separately would be named differently.
std::string page_name(const ExportOptions& options, const Item& item, int32_t page, int32_t count) {
  std::string number = std::to_string(page);
  const size_t width = std::to_string(std::max(count, 1)).size();
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  if (options.layout == Layout::Folder) return item.output + "/" + number + ".png";
  return item.output + ".page" + number + ".png";
}

namespace {

std::string sheet_name(const Item& item, const char* extension) { return item.output + ".sheet" + extension; }

std::string sheet_path(const ExportOptions& options, const Item& item, const char* extension) {
  return path_join(options.out_dir, sheet_name(item, extension));
}

// The pages in a grid of rows, top-aligned, in page order; gaps are transparent (or the key
// fill). Beside it the JSON atlas and the text file of places.
// groups: each page's group when the picture has several (an FRM's directions), each group in
// rows of its own; empty otherwise.
std::optional<Failure> write_sheet(const std::vector<PageBitmap>& bitmaps, const std::vector<PageInfo>& infos,
                                   const std::vector<std::vector<uint8_t>>& clears, const ExportOptions& options,
                                   const Item& item, const std::vector<int32_t>& groups) {
  std::vector<SheetCell> sizes;
  for (const PageBitmap& b : bitmaps) sizes.push_back({0, 0, b.width, b.height});
  const SheetLayout grid = layout_sheet(sizes, options.columns, options.padding, groups);
  const int64_t width = grid.width, height = grid.height;
  if (width > INT32_MAX || height > INT32_MAX || !area_within(width, height, 4, kMaxBitmapBytes)) {
    return Failure{item.display, "no sheet: the pages are empty or too large together"};
  }
  const PageBitmap& first = bitmaps.front();
  const bool alpha = first.hasKey && !options.opaque;
  const png::Layout layout = first.bits == 8 ? png::Layout::Indexed : alpha ? png::Layout::Rgba : png::Layout::Rgb;
  png::Image sheet;
  if (!sheet.allocate(int32_t(width), int32_t(height), layout)) {
    return Failure{item.display, "no memory for the sheet"};
  }
  const size_t channels = png::Image::channels(layout);
  if (first.bits == 8) {
    sheet.palette = page_palette(first, options.opaque);
    if (first.hasKey) std::fill(sheet.pixels.begin(), sheet.pixels.end(), uint8_t(first.backgroundIndex));
  } else if (!alpha) {
    const uint32_t bg = first.background;
    const uint8_t fill[3] = {red_of(bg), green_of(bg), blue_of(bg)};
    for (size_t i = 0; i < sheet.pixels.size(); ++i) sheet.pixels[i] = fill[i % 3];
  }
  std::string places = "# page x y width height dispX dispY\n";
  std::vector<AtlasFrame> frames;
  const int32_t count = int32_t(bitmaps.size());
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    const PageBitmap& b = bitmaps[i];
    const SheetCell& cell = grid.cells[i];
    if (first.bits == 8) {
      for (int32_t y = 0; y < b.height; ++y) std::memcpy(sheet.row(cell.y + y) + cell.x, b.row(y), size_t(b.width));
    } else {
      // Pages without a key of their own are opaque on a sheet with alpha.
      png::Image page = page_image(b, options.opaque, &clears[i]);
      const size_t page_channels = png::Image::channels(page.layout);
      for (int32_t y = 0; y < b.height; ++y) {
        const uint8_t* src = page.row(y);
        uint8_t* dst = sheet.row(cell.y + y) + size_t(cell.x) * channels;
        for (int32_t px = 0; px < b.width; ++px, src += page_channels, dst += channels) {
          std::memcpy(dst, src, 3);
          if (channels == 4) dst[3] = page_channels == 4 ? src[3] : 255;
        }
      }
    }
    places += std::to_string(i) + " " + std::to_string(cell.x) + " " + std::to_string(cell.y) + " " +
              std::to_string(b.width) + " " + std::to_string(b.height) + " " + std::to_string(infos[i].DispX) + " " +
              std::to_string(infos[i].DispY) + "\n";
    // Frame names as the pages' own files would be named, so that they sort in page order.
    std::string name = file_name_of(page_name(options, item, int32_t(i), count));
    if (name.size() > 4) name.resize(name.size() - 4);
    frames.push_back({name, cell, int32_t(i), infos[i].DispX, infos[i].DispY, groups.empty() ? -1 : groups[i]});
  }
  png::Encoded encoded;
  std::string why;
  png::EncodeOptions encoding;
  encoding.level = options.compression;
  if (!png::encode(sheet, encoding, encoded, why)) {
    return Failure{item.display, "the sheet cannot be encoded as PNG: " + why};
  }
  const std::string atlas = atlas_json(frames, file_name_of(sheet_name(item, ".png")), width, height, KESTEL_CONVERT_VERSION);
  const auto bytes = [](const std::string& text) { return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()); };
  if (auto failure = write_output(options.out_dir, sheet_name(item, ".png"), encoded.view(), options.force, item.display))
    return failure;
  if (auto failure = write_output(options.out_dir, sheet_name(item, ".json"), bytes(atlas), options.force, item.display))
    return failure;
  return write_output(options.out_dir, sheet_name(item, ".txt"), bytes(places), options.force, item.display);
}

}  // namespace

namespace {

// The groups of a picture's pages, as many as they are when there are several; for the
// animations and sheets of pictures with groups (an FRM's directions).
struct Groups {
  std::vector<int32_t> of_page;  // one a page; empty for a picture of one group
  std::vector<int32_t> fps;      // the speed of each page's group
  std::vector<int32_t> distinct;  // in the order they first come
};

Groups groups_of(const PictureSession& session, int32_t count) {
  Groups g;
  for (int32_t page = 0; page < count; ++page) {
    const PageGroup group = session.group(page);
    g.of_page.push_back(group.Group);
    g.fps.push_back(group.FramesPerSecond);
    if (std::find(g.distinct.begin(), g.distinct.end(), group.Group) == g.distinct.end())
      g.distinct.push_back(group.Group);
  }
  if (g.distinct.size() < 2) g.of_page.clear(), g.distinct.clear();
  return g;
}

std::vector<std::string> outputs_of(const ExportOptions& options, const Item& item, int32_t count,
                                    const std::vector<int32_t>& groups = {}) {
  if (options.anim != Animation::None) {
    if (groups.empty()) return {path_join(options.out_dir, animation_name(item, options.anim))};
    std::vector<std::string> outputs;
    for (int32_t group : groups) outputs.push_back(path_join(options.out_dir, animation_name(item, options.anim, group)));
    return outputs;
  }
  if (options.sheet)
    return {sheet_path(options, item, ".png"), sheet_path(options, item, ".json"), sheet_path(options, item, ".txt")};
  std::vector<std::string> outputs;
  for (int32_t page = 0; page < count; ++page)
    outputs.push_back(path_join(options.out_dir, page_name(options, item, page, count)));
  outputs.push_back(path_join(options.out_dir, page_list_name(options, item)));
  return outputs;
}

// The list of the picture's pages beside their files: each page's file, displacement and
// application data, the key colour and the palette, so that edited pages find their way back.
std::optional<Failure> write_page_list(const Host& host, PictureSession& session, const ExportOptions& options,
                                       const Item& item) {
  PageList list;
  list.picture = file_name_of(item.output);
  const PictureInfo& info = session.info();
  if (info.HasKey) {
    list.has_key = true;
    list.key = {uint8_t(info.KeyRed), uint8_t(info.KeyGreen), uint8_t(info.KeyBlue), 255};
  }
  PaletteEntry palette[KESTEL_PALETTE_ENTRIES] = {};
  if (info.Bits == 8 && host.plugins.GetPalette(session.plugin(), palette))
    for (const PaletteEntry& e : palette) list.palette.push_back({e.Red, e.Green, e.Blue, 255});
  const std::vector<PageInfo> pages = session.pages();
  for (int32_t page = 0; page < int32_t(pages.size()); ++page) {
    ListedPage listed;
    listed.page = page;
    listed.file = file_name_of(page_name(options, item, page, info.PageCount));
    listed.disp_x = pages[size_t(page)].DispX;
    listed.disp_y = pages[size_t(page)].DispY;
    session.pageAppData(page, listed.app_data);
    list.pages.push_back(std::move(listed));
  }
  const std::string text = page_list_json(list);
  return write_output(options.out_dir, page_list_name(options, item),
                      ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options.force, item.display);
}

}  // namespace

Plan plan_export(const Host& host, Inputs& inputs, const std::vector<Item*>& pictures, const ExportOptions& options,
                 int workers) {
  // Fewer pages than this per share cost more in opening than they gain.
  constexpr int32_t kMinShare = 64;
  Plan plan;
  const bool count_pages = workers > 1 && !options.sheet && options.anim == Animation::None && pictures.size() < size_t(workers) * 8;
  for (Item* item : pictures) {
    int32_t count = 0;
    if (count_pages && item->kind == Item::Kind::Unchecked) {
      // Found out here, from one read whose bytes stay with the file: a picture goes to a
      // worker with them, anything else back to gather, which tells an archive from a file
      // nothing takes or that cannot be read.
      MapError map_error = MapError::None;
      MappedFile mapping = read_input(item->path, map_error);
      const PictureSource loose = loose_source(inputs.as.c_str());
      const bool picture = (mapping || map_error == MapError::Empty) &&
                           plugins_take(host, item->path, mapping.view(), inputs.as.empty() ? nullptr : &loose);
      if (map_error == MapError::Empty && !picture) {
        ++plan.skipped;
        continue;
      }
      keep_read(inputs, *item, mapping);
      if (!picture) {
        plan.handed_back.push_back(item);
        continue;
      }
      item->kind = Item::Kind::Picture;
    }
    if (count_pages) {
      OpenedPicture picture;
      std::string ignored;
      if (picture.open(host, inputs, *item, ignored)) count = picture.info().PageCount;
    }
    const int32_t share = std::max(kMinShare, int32_t((int64_t(count) + workers * 4 - 1) / (workers * 4)));
    bool split = count >= 2 * kMinShare;
    if (split && !options.force)
      for (const std::string& path : outputs_of(options, *item, count))
        if (output_exists(path)) {
          split = false;
          break;
        }
    if (!split) {
      plan.tasks.push_back({item, 0, -1});
      continue;
    }
    for (int32_t first = 0; first < count; first += share) plan.tasks.push_back({item, first, std::min(count, first + share)});
  }
  return plan;
}

bool export_picture(const Host& host, const Inputs& inputs, const Item& item, const ExportOptions& options,
                    const Report& report, NoPicture* no_picture, int32_t first, int32_t end) {
  const FailureSink& failed = report.failed;
  OpenedPicture picture;
  std::string error;
  if (!picture.open(host, inputs, item, error)) {
    if (item.kind == Item::Kind::Unchecked && no_picture && !picture.taken()) {
      *no_picture = picture.needs_gathering(host, item) ? NoPicture::HandedBack : NoPicture::Skipped;
      return false;
    }
    failed({item.display, error});
    return false;
  }
  const bool share = end >= 0;
  // Page names are numbered to the width of the whole picture's count, whatever the share.
  const int32_t total = picture.info().PageCount;
  const int32_t count = share ? std::min(end, total) : total;
  if (count <= 0 && !share) {
    failed({item.display, "the picture has no pages; nothing exported"});
    return true;
  }
  const Groups groups = options.sheet || options.anim != Animation::None
                            ? groups_of(picture.session(), count)
                            : Groups{};
  // Refuse before writing anything, so that a picture is never half replaced.
  if (!options.force && !share) {
    for (const std::string& path : outputs_of(options, item, count, groups.distinct)) {
      if (output_exists(path)) {
        failed({item.display, exists_text(path)});
        return false;
      }
    }
  }
  // The sheet's size is known from the page records: a sheet too large is refused before any
  // page is rendered and kept for it.
  if (options.sheet) {
    int64_t width = 0, height = 0;
    for (const PageInfo& p : picture.pages()) {
      width += p.Width > 0 ? p.Width : 0;
      height = std::max<int64_t>(height, p.Height);
    }
    if (width > INT32_MAX || (width > 0 && height > 0 && !area_within(width, height, 4, kMaxBitmapBytes))) {
      failed({item.display, "no sheet: the pages are empty or too large together"});
      return false;
    }
  }
  // An animation keeps every page until its frames are written: the pages together are held to
  // the bound a sheet of them is, before any is rendered (40 small pages' claims took 2.9 GB).
  if (options.anim != Animation::None) {
    int64_t pixels = 0;
    for (const PageInfo& p : picture.pages()) {
      if (p.Width > 0 && p.Height > 0) pixels += int64_t(p.Width) * p.Height;  // each below 2^62
      if (pixels > kMaxBitmapBytes / 4) break;
    }
    if (pixels > kMaxBitmapBytes / 4) {
      failed({item.display, "no animation: the pages are too large together (more than " +
                                std::to_string((kMaxBitmapBytes / 4) >> 20) + " Mpixels)"});
      return false;
    }
  }
  bool ok = true, stolen = false, unwritten = false;
  std::vector<PageBitmap> bitmaps;
  std::vector<PageInfo> infos;
  std::vector<std::vector<uint8_t>> clears;
  std::vector<int32_t> pages;  // the page each bitmap is of
  for (int32_t page = share ? std::max(first, 0) : 0; page < count; ++page) {
    PageBitmap bitmap;
    std::vector<uint8_t> clear;
    const PageResult result = picture.session().render(page, bitmap, error, &clear);
    if (result != PageResult::Ok) {
      failed({item.display, error});
      ok = false;
      // A page that does not exist means the rest do not either.
      if (result == PageResult::Missing) break;
      continue;
    }
    if (options.sheet || options.anim != Animation::None) {
      pages.push_back(page);
      infos.push_back(picture.session().renderedPage());
      bitmaps.push_back(std::move(bitmap));
      clears.push_back(std::move(clear));
      continue;
    }
    png::Encoded encoded;
    std::string why;
    const PageInfo& info = picture.session().renderedPage();
    png::EncodeOptions encoding;
    encoding.level = options.compression;
    encoding.chunks.push_back(grab_chunk(info.DispX, info.DispY));
    if (!png::encode(page_image(bitmap, options.opaque, &clear), encoding, encoded, why)) {
      failed({item.display, "page " + std::to_string(page) + " cannot be encoded as PNG: " + why});
      ok = false;
      continue;
    }
    bool taken = false;
    if (auto failure = write_output(options.out_dir, page_name(options, item, page, total), encoded.view(), options.force,
                                    item.display, &taken)) {
      failed(*failure);
      ok = false;
      unwritten = true;
    }
    // Another writer got there first (two members of one name, exported side by side): its
    // pages are not to be mixed with these.
    if (taken) {
      stolen = true;
      break;
    }
    if (options.verbose && page + 1 == total && report.note) report.note(item.display + ": " + std::to_string(total) + " pages\n");
  }
  // The first share writes the list of all the pages that open, also when one of them cannot be
  // read, but not after a page that could not be written.
  const bool pages_written = options.anim == Animation::None && !options.sheet;
  if (!stolen && !unwritten && pages_written && (!share || first <= 0))
    if (auto failure = write_page_list(host, picture.session(), options, item)) {
      failed(*failure);
      ok = false;
    }
  if (bitmaps.empty() || (options.anim == Animation::None && !options.sheet)) return ok;
  if (options.sheet) {
    std::vector<int32_t> rows;  // the groups of the pages rendered
    if (!groups.of_page.empty())
      for (int32_t page : pages) rows.push_back(groups.of_page[size_t(page)]);
    if (auto failure = write_sheet(bitmaps, infos, clears, options, item, rows)) {
      failed(*failure);
      ok = false;
    }
    return ok;
  }
  if (groups.distinct.empty()) {
    if (auto failure = write_animation(bitmaps, infos, clears, options, item, -1, groups.fps.empty() ? 0 : groups.fps.front())) {
      failed(*failure);
      ok = false;
    }
    return ok;
  }
  // One animation a group, of its pages in page order.
  for (int32_t group : groups.distinct) {
    std::vector<PageBitmap> group_bitmaps;
    std::vector<PageInfo> group_infos;
    std::vector<std::vector<uint8_t>> group_clears;
    int32_t fps = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (groups.of_page[size_t(pages[i])] != group) continue;
      fps = groups.fps[size_t(pages[i])];
      group_bitmaps.push_back(std::move(bitmaps[i]));
      group_infos.push_back(infos[i]);
      group_clears.push_back(std::move(clears[i]));
    }
    if (group_bitmaps.empty()) continue;
    if (auto failure = write_animation(group_bitmaps, group_infos, group_clears, options, item, group, fps)) {
      failed(*failure);
      ok = false;
    }
  }
  return ok;
}

}  // namespace kestel::convert
