// One picture in the hands of a program: open a file or bytes, count and describe its pages,
// render a page with its skipped-pixel marks in one read, edit it through its plug-in, save it.
// The converter, the thumbnailer, the Qt image plug-in, the sample generator and the
// benchmarks hold pictures through this type; the document's records stay behind it.
//
// The plug-ins keep one picture per process and the host one file image: one session is open
// at a time in a process, and a program that serves several pictures takes turns with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/save.h"
#include "host/picture/image.h"
#include "host/picture/page_image.h"
#include "host/picture/page_render.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_file.h"
#include "platform/bytes.h"

namespace kestel {

enum class PageResult { Ok, Missing, Failed };

// A page handed to insertImage: where it goes and what its record says.
struct PageSpec {
  int32_t at = -1;  // -1 appends
  bool has_key = false;  // else the picture's key colour (or black when it has none)
  int32_t key[3] = {0, 0, 0};
  int32_t disp_x = 0, disp_y = 0;
  std::vector<uint8_t> app_data;  // the page's record of application data, when it brings one
  // The picture's palette was chosen for the pages to come (choosePalette): a picture without
  // pages then takes them as indices into it instead of building its palette from the first.
  bool palette_ready = false;
};

// How many pixels of an image took a palette entry of another colour than their own.
struct Recolouring {
  size_t pixels = 0;
  int32_t worst = 0;  // the largest difference in one channel
};

class PictureSession {
 public:
  // plugins may be null (not loaded yet): nothing is then recognised. prompts (may be null: no
  // user to ask) answer the save-changes question and the save dialog of closeAsking/saveAs.
  explicit PictureSession(const PicPlugins* plugins = nullptr, DocumentPrompts* prompts = nullptr);

  void setPlugins(const PicPlugins* plugins) { doc_.setPlugins(plugins); }
  // Where the bytes of the next opens come from (see PictureFile::setSource).
  void setSource(const PictureSource* source) { doc_.setSource(source); }
  const PicPlugins* plugins() const { return doc_.plugins(); }

  // The file read into the file image (a regular file only), or a copy of length bytes the
  // caller holds under name ("" for none), then the first plug-in whose IsPicture takes it
  // opens it. Changes of the picture that was open are offered for saving first (without
  // prompts the open is then cancelled, kPicSaveCancelled: discardChanges() lets them go).
  PictureOutcome open(const std::string& path);
  PictureOutcome openBytes(const std::string& name, const uint8_t* data, int32_t length);
  // A new picture through CreatePicture of the first plug-in whose format entry entry has mask
  // (ASCII case not counting), opened under name. What failed, or nothing.
  std::optional<std::string> create(const std::string& mask, int32_t entry, const std::string& name);
  // The picture's file opened again, edits and all (the viewer's re-open after an edit): the
  // records stay until the plug-in fills them again.
  PictureOutcome reopen() { return doc_.reopen(); }
  // Lets the picture go: the file image is released, nothing is asked or saved.
  void close();
  // Lets it go as a window closing does: changes are offered for saving first; any answer
  // but kPicOk (cancelled, or the save failed) keeps the picture and its changes.
  int32_t closeAsking();

  bool isOpen() const { return doc_.IsOpen; }
  int32_t pageCount() const { return doc_.IsOpen ? doc_.pictureInfo.PageCount : 0; }
  const PictureInfo& info() const { return doc_.pictureInfo; }
  const FormatInfo& format() const { return doc_.formatInfo; }
  int32_t plugin() const { return doc_.PluginIndex; }
  // The plug-in's file name; "" for none.
  std::string pluginName() const;
  // The bytes of the picture as they stand (edits included).
  ByteView bytes() const;
  // The name it was opened under.
  const std::string& fileName() const { return doc_.FileName; }
  // What the caption and Image properties call the picture: the name it was opened under until
  // this sets another (a member shown as "archive/member").
  void setDisplayName(std::string name) { doc_.DisplayName = std::move(name); }
  // The document's records, to read: caption, page panel and dialogs show them.
  const TKestelPic& records() const { return doc_; }

  // The page a viewer shows: stepped with wrap-around (false, and no change, below two pages),
  // or set; rendered into a bitmap whose block is reused (see PageRenderer).
  int32_t currentPage() const { return doc_.CurrentPage; }
  void setCurrentPage(int32_t page) { doc_.CurrentPage = page; }
  bool previousPage() { return doc_.PreviousPage(); }
  bool nextPage() { return doc_.NextPage(); }
  void renderCurrent(const RenderOptions& options, PageBitmap& bitmap);
  // No page record while a pasted image is previewed in the page's place.
  void forgetPageRecord() { doc_.pageInfo = PageInfo{}; }

  // The page's record through OpenPage; false when the plug-in refuses the page.
  bool page(int32_t page, PageInfo& info) const;
  // The records of pages 0, 1, ... up to the first the plug-in refuses.
  std::vector<PageInfo> pages() const;
  // The animation a page belongs to (an FRM's direction): group 0 at no stored speed for a
  // plug-in that keeps none.
  PageGroup group(int32_t page) const;

  // Renders a page, reading it once. Missing: the plug-in refuses the page; Failed: a row it
  // could not deliver (a file cut short), or an empty or too large page; error says which.
  // skipped, when given, receives the renderer's skipped-pixel marks (see PageRenderer).
  PageResult render(int32_t page, PageBitmap& bitmap, std::string& error,
                    std::vector<uint8_t>* skipped = nullptr, const RenderOptions& options = {});
  // The page as an image with its transparency (alpha 0 only where the plug-in wrote nothing;
  // none when opaque), as page_image makes it, empty when there is no memory for it; record,
  // when given, gets the page's record.
  PageResult renderImage(int32_t page, bool opaque, Image& image, std::string& error, PageInfo* record = nullptr);
  // The page read one row at a time, none of them kept (see PageRenderer::RenderRows): for a
  // caller that reduces a page of any size in the memory of a row. Missing and Failed as render.
  PageResult renderRows(int32_t page, std::string& error, const PageRenderer::RowSink& sink);
  // The record of the page last rendered.
  const PageInfo& renderedPage() const { return doc_.pageInfo; }

  // Editing through the plug-in: what failed, or nothing; after a change the image is opened
  // again through the plug-in search. insertImage hands the image's rows to CreatePage as
  // page wanted.at; pixels with alpha below one half become the key colour, so that an exported
  // page comes back with its transparency.
  bool canInsertPages() const;
  bool canDeletePages() const;
  //
  // A picture of palette indices whose plug-in takes indexed pages (SetPalette,
  // CreateIndexedPage) never has its colours changed behind the user's back: an indexed image
  // whose palette is the picture's keeps its indices, every other colour takes its own entry,
  // and only a colour the palette lacks takes the nearest (counted in recoloured). Other
  // pictures get 24-bit rows through CreatePage. Its application data is set after the
  // page.
  std::optional<std::string> insertImage(const Image& image, const PageSpec& wanted, Recolouring* recoloured = nullptr);
  std::optional<std::string> deletePage(int32_t page);
  // Whether the picture takes pages of indices into a palette the host chooses.
  bool takesIndices() const;
  // For such a picture without pages: the palette given (entry 0 the key), or else the colours
  // of all the images, the key first, then every visible colour in order of appearance; more
  // than 255 are refused. ready tells whether a palette was set. A picture with pages keeps its
  // own, and a palette given for it is refused.
  std::optional<std::string> choosePalette(const std::vector<const Image*>& images, const std::vector<Colour>* given,
                                           const PageSpec& wanted, bool& ready);
  // One page's displacement (SetPageDisp) and, when given, its record of application data
  // (SetPageData); nothing else changes.
  std::optional<std::string> setPage(int32_t page, const int32_t* disp, const std::vector<uint8_t>* app_data);
  // How many groups the pages fall into and their speed (an FRM's directions and frames per
  // second), through SetPageGroups.
  std::optional<std::string> setGroups(int32_t groups, int32_t fps);
  // The page's pixels from the image, keeping its displacement and application data unless
  // has_disp or wanted.app_data bring others: the page is deleted and the image inserted in its
  // place as indices into the palette the picture keeps.
  std::optional<std::string> replacePage(int32_t page, const Image& image, PageSpec wanted, bool has_disp,
                                         Recolouring* recoloured = nullptr);
  // A page's record of application data and what the plug-in says the program reading the
  // format takes from it ("" when it does not say); false when the picture keeps none per page.
  bool pageAppData(int32_t page, std::vector<uint8_t>& data, std::string* text = nullptr) const;
  // The length of the picture's whole application data, of whatever kind (0 when none, or the
  // plug-in cannot say).
  int32_t appDataSize() const;
  // The viewer's edits: rows of blue, green, red to CreatePage as page at with page's record
  // (kept as the document's page record), or DeletePage of the current page. The page count
  // is stepped at once (the current page kept within it) and the picture counts as changed;
  // nothing is re-opened: reopen() before showing it. The plug-in's answer is returned.
  EditResult insertPageRows(int32_t at, const uint8_t* const* rows, const PageInfo& page);
  EditResult deleteCurrentPage();

  // Whether the image was changed since it was opened or saved.
  bool modified() const { return doc_.Modified; }
  void markModified() { doc_.Modified = true; }
  // Drops the changes' mark (the picture was taken elsewhere, or they are not wanted).
  void discardChanges() { doc_.Modified = false; }
  // Asks for a name (the prompts' save dialog) and writes the file image there.
  int32_t saveAs() { return doc_.SaveAs(); }

  // Writes the file image to path without asking: a new file beside it replaces it only when
  // every byte was written. kPicOk, kPicCannotOpen or kPicWriteFailed; why tells the reason.
  int32_t saveTo(const std::string& path, ReplaceError* why = nullptr) { return doc_.saveTo(path, why); }

 private:
  std::optional<std::string> reopenEdited();
  const PluginEntry* entry() const;
  // "<plug-in> <text>", and the plug-in's reason when it gives one.
  std::string refused(const std::string& text) const;

  PictureFile doc_;
  PageRenderer renderer_;
};

}  // namespace kestel
