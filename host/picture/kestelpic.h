// The picture document: the one open picture, its file image and what its plug-in reported.
//
// The document shows nothing itself. The save-changes question and the save dialog reach the
// user through DocumentPrompts, which the viewer implements and tests replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/save.h"
#include "platform/file.h"
#include "plugin_api/kestel_plugin.h"
#include "host/picture/format_filters.h"
#include "host/picture/kestelapi.h"

namespace kestel {

class PicPlugins;

// Result codes of the document's operations and of opening a file.
enum : int32_t {
  kPicOk = 0,
  kPicSaveCancelled = -2,  // the user cancelled the save (dialog or question)
  kPicCannotOpen = -3,     // the file could not be opened to read, or not created to save
  kPicUnsupported = -4,    // no plug-in accepted the file image (set by the opener)
  kPicWriteFailed = -5,    // writing the saved file failed
  kPicNoMemory = -6,       // no memory for the file image
};

enum class LoadMode { Open, Reopen };

enum class SaveChangesAnswer { Yes, No, Cancel };

// What the save dialog is asked to show.
struct SaveDialogRequest {
  std::string initialName;       // the document's FileName
  std::string filter;            // "*.sti|*.sti"; "|" when the picture has no mask
  FormatFilter format;           // the same as data
  std::string defaultExtension;  // "sti": added to a name typed without one
};

inline constexpr const char* kWarningCaption = "Kestel warning";

class DocumentPrompts {
 public:
  virtual ~DocumentPrompts() = default;
  // A Yes/No/Cancel question with the question icon, owned by the main window.
  virtual SaveChangesAnswer AskSaveChanges(const std::string& caption, const std::string& text) = 0;
  // The save dialog: asks before overwriting, leaves the current directory alone. The chosen
  // path, or nothing when cancelled.
  virtual std::optional<std::string> AskSaveFileName(const SaveDialogRequest& request) = 0;
};

// "Do you want to save changes to\r\n'<fileName>' ?"
std::string SaveChangesText(const std::string& fileName);

class TKestelPic {
 public:
  // prompts may be null (no user to ask): the save-changes question is then answered Cancel.
  explicit TKestelPic(DocumentPrompts* prompts = nullptr);
  // Releases the file image without asking: the owner offers to save while it can still
  // answer (a window closing), not while it is being torn down.
  ~TKestelPic();
  TKestelPic(const TKestelPic&) = delete;
  TKestelPic& operator=(const TKestelPic&) = delete;

  void SetPrompts(DocumentPrompts* prompts) { prompts_ = prompts; }

  // Open: offer to save the changes of the current picture (a non-zero answer is returned at
  // once and the current picture stays), then read the named file into a fresh file image.
  // Reopen: keep the file image, records and CurrentPage so that the edited image can be
  // identified and opened again. Either way IsOpen becomes false and FileName becomes name.
  int32_t Load(const std::string& name, LoadMode mode);
  // Offers to save changes, then releases the file image when that gave 0.
  int32_t CloseFile();
  // Asks for a name and writes the file image there; FileName and DisplayName stay.
  int32_t SaveAs();
  // Writes the file image to path without asking: a new file beside it replaces it only when
  // every byte was written, so a failure leaves an existing file as it was. 0, -3 or -5; why,
  // when given, tells the platform's reason.
  int32_t saveTo(const std::string& path, ReplaceError* why = nullptr);
  // Step CurrentPage with wrap-around; false (and no change) below two pages.
  bool PreviousPage();
  bool NextPage();

  // The file image the document owns (the process's one).
  FileImage& image() const { return file_image(); }

  FormatInfo formatInfo{};
  PictureInfo pictureInfo{};
  PageInfo pageInfo{};
  std::string DisplayName;
  int32_t CurrentPage = 0;
  int32_t PluginIndex = -1;
  bool Modified = false;
  bool IsOpen = false;
  std::string FileName;

 protected:
  // Load's first steps: the save-changes offer (Open), then IsOpen false and FileName name;
  // Open also clears the records and CurrentPage. A non-zero code stops the load.
  int32_t BeginLoad(const std::string& name, LoadMode mode);

 private:
  DocumentPrompts* prompts_;
};

}  // namespace kestel
