/*
 * Drives one picture document and one renderer, turning their answers into results and error texts
 * a program can show. Opening or creating settles on a plug-in, whose index in the document then
 * directs page lookups and edits. A page render first asks the plug-in for the page's record, then
 * makes that page the document's current one, because the renderer is given the document and no
 * page number. After an edit the records catch up either by reopening the picture or, for the
 * viewer's two edits, by stepping the page count here.
 */
#include "host/picture/picture_session.h"

#include <strings.h>

namespace kestel {

PictureSession::PictureSession(const PicPlugins* plugins, DocumentPrompts* prompts) : doc_(plugins, prompts) {}

PictureOutcome PictureSession::open(const std::string& path) { return doc_.open(path); }

PictureOutcome PictureSession::openBytes(const std::string& name, const uint8_t* data, int32_t length) {
  return doc_.openBytes(name, data, length);
}

std::optional<std::string> PictureSession::create(const std::string& mask, int32_t entry, const std::string& name) {
  const PicPlugins* plugins = doc_.plugins();
  for (int32_t plugin = 0; plugins && plugin < plugins->count(); ++plugin) {
    const PluginEntry& e = plugins->entry(plugin);
    FormatInfo format{};
    if (!e.CreatePicture || !plugins->GetFormatInfo(plugin, entry, &format) ||
        strcasecmp(format.Mask, mask.c_str()) != 0)
      continue;
    // The first plug-in with a matching mask decides: when it fails, later ones are not tried.
    // taken separates the two failures, a picture that was made but does not open and one that was
    // never made.
    const PictureOutcome made = doc_.create(plugin, entry, name);
    if (made.ok()) return std::nullopt;
    return made.taken ? "the new picture does not open" : std::string(e.FileName) + " could not create the picture";
  }
  return "no plug-in creates " + mask + " pictures";
}

void PictureSession::close() {
  // Cleared before CloseFile, which offers changes for saving while the mark is set; in the other
  // order this would ask as closeAsking does.
  doc_.Modified = false;
  doc_.CloseFile();
  doc_.IsOpen = false;
}

int32_t PictureSession::closeAsking() {
  const int32_t result = doc_.CloseFile();
  // The file image is gone: nothing may render from it any more.
  if (result == kPicOk) doc_.IsOpen = false;
  return result;
}

void PictureSession::renderCurrent(const RenderOptions& options, PageBitmap& bitmap) {
  if (!doc_.plugins()) {
    // Emptied so that the caller does not go on showing the pixels of an earlier render.
    bitmap = PageBitmap{};
    return;
  }
  renderer_.Render(doc_, *doc_.plugins(), options, bitmap);
}

EditResult PictureSession::insertPageRows(int32_t at, const uint8_t* const* rows, const PageInfo& page) {
  doc_.pageInfo = page;
  const EditResult result = doc_.insertPage(at, rows, doc_.pageInfo);
  doc_.Modified = true;
  doc_.pictureInfo.PageCount += 1;
  return result;
}

EditResult PictureSession::deleteCurrentPage() {
  const EditResult result = doc_.deletePage(doc_.CurrentPage);
  // A refusal leaves the page count and the current page as they were.
  if (result == EditResult::Refused) return result;
  doc_.pictureInfo.PageCount -= 1;
  // Deleting the last page leaves the index one past the end, so it goes back to the first: with
  // page 4 of 0 to 4 deleted, the count is 4 and the current page 0. After deleting an earlier
  // page the index stays and names the page that followed.
  if (doc_.CurrentPage >= doc_.pictureInfo.PageCount) doc_.CurrentPage = 0;
  return result;
}

std::string PictureSession::pluginName() const {
  const int32_t plugin = doc_.PluginIndex;
  const PicPlugins* plugins = doc_.plugins();
  return plugins && plugin >= 0 && plugin < plugins->count() ? plugins->entry(plugin).FileName : "";
}

ByteView PictureSession::bytes() const {
  const FileImage& image = file_image();
  // The view points into the file image and owns nothing, so it must not be kept across a close or
  // the next open.
  return image.address && image.length > 0 ? ByteView(image.address, size_t(image.length)) : ByteView();
}

bool PictureSession::page(int32_t page, PageInfo& info) const {
  info = PageInfo{};
  // OpenPage answers 0 for success.
  return doc_.plugins() && doc_.plugins()->OpenPage(doc_.PluginIndex, page, &info) == 0;
}

PageGroup PictureSession::group(int32_t page) const {
  return doc_.plugins() && doc_.IsOpen ? doc_.plugins()->GetPageGroup(doc_.PluginIndex, page) : PageGroup{};
}

std::vector<PageInfo> PictureSession::pages() const {
  std::vector<PageInfo> out;
  for (int32_t n = 0; n < pageCount(); ++n) {
    PageInfo p{};
    // Stopping instead of skipping keeps a record's position in the list equal to its page number.
    if (!page(n, p)) break;
    out.push_back(p);
  }
  return out;
}

PageResult PictureSession::render(int32_t page, PageBitmap& bitmap, std::string& error,
                                  std::vector<uint8_t>* skipped, const RenderOptions& options) {
  if (skipped) skipped->clear();
  PageInfo info{};
  // The parameter hides the method of the same name, hence this->. Success also means that
  // plug-ins are loaded, which the dereference further down relies on.
  if (!this->page(page, info)) {
    error = "page " + std::to_string(page) + " cannot be opened";
    return PageResult::Missing;
  }
  // Tested before rendering, from the record alone, so that an oversized page is refused before a
  // bitmap is made for it. A page with a zero or negative side passes by here and is reported as
  // empty after the render.
  if (info.Width > 0 && info.Height > 0 && !area_within(BitmapStride(info.Width, 24), info.Height, 1, kMaxBitmapBytes)) {
    error = "page " + std::to_string(page) + " is too large";
    return PageResult::Failed;
  }
  doc_.CurrentPage = page;
  renderer_.Render(doc_, *doc_.plugins(), options, bitmap, skipped);
  if (bitmap.empty()) {
    error = "page " + std::to_string(page) + " is empty (" + std::to_string(info.Width) + "x" +
            std::to_string(info.Height) + ")";
    return PageResult::Failed;
  }
  // A row the plug-in could not deliver (a file cut short) fails the page.
  if (bitmap.refusedRow >= 0) {
    error = "page " + std::to_string(page) + ": row " + std::to_string(bitmap.refusedRow) +
            " cannot be read (is the file cut short?)";
    return PageResult::Failed;
  }
  return PageResult::Ok;
}

PageResult PictureSession::renderRows(int32_t page, std::string& error, const PageRenderer::RowSink& sink) {
  PageInfo info{};
  if (!this->page(page, info)) {
    error = "page " + std::to_string(page) + " cannot be opened";
    return PageResult::Missing;
  }
  // Rows go straight to the sink, leaving no bitmap to test afterwards, so emptiness is judged
  // from the record. No size limit applies, since the page is not held whole.
  if (info.Width <= 0 || info.Height <= 0) {
    error = "page " + std::to_string(page) + " is empty (" + std::to_string(info.Width) + "x" +
            std::to_string(info.Height) + ")";
    return PageResult::Failed;
  }
  doc_.CurrentPage = page;
  // Rows count from 0, so a negative answer means none was refused. On failure the sink may
  // already have received the rows before the refused one.
  if (const int32_t refused = renderer_.RenderRows(doc_, *doc_.plugins(), sink); refused >= 0) {
    error = "page " + std::to_string(page) + ": row " + std::to_string(refused) + " cannot be read (is the file cut short?)";
    return PageResult::Failed;
  }
  return PageResult::Ok;
}

PageResult PictureSession::renderImage(int32_t page, bool opaque, Image& image, std::string& error, PageInfo* record) {
  PageBitmap bitmap;
  std::vector<uint8_t> skipped;
  const PageResult result = render(page, bitmap, error, &skipped);
  if (record) *record = doc_.pageInfo;
  if (result != PageResult::Ok) return result;
  image = page_image(bitmap, opaque, &skipped);
  return PageResult::Ok;
}

bool PictureSession::canInsertPages() const { return doc_.plugins() && doc_.plugins()->HasCreatePage(doc_.PluginIndex); }

bool PictureSession::canDeletePages() const { return doc_.plugins() && doc_.plugins()->HasDeletePage(doc_.PluginIndex); }

std::optional<std::string> PictureSession::reopenEdited() {
  if (!doc_.reopen().ok()) return "the changed picture no longer opens";
  return std::nullopt;
}

std::optional<std::string> PictureSession::deletePage(int32_t page) {
  const std::string plugin = doc_.PluginIndex >= 0 && doc_.plugins() ? pluginName() : "no plug-in";
  if (!canDeletePages()) return plugin + " cannot delete pages of this picture";
  const int32_t count = doc_.pictureInfo.PageCount;
  // Of a picture with 3 pages, 0 to 2 pass; 3 and -1 are turned away before the plug-in is called.
  if (page < 0 || page >= count)
    return "there is no page " + std::to_string(page) + " (the picture has " + std::to_string(count) + " pages)";
  // A length claimed past the image is a fault of the plug-in: nothing is saved after it.
  if (doc_.deletePage(page) != EditResult::Done) return plugin + " could not delete the page";
  return reopenEdited();
}

}  // namespace kestel
