// The main window: tool bar, menu, file list panel, splitter, scroll box with the page view.
// It owns the picture document and the plug-in registry, and answers the document's prompts.
#pragma once

#include <QCursor>
#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/archive/browse.h"
#include "host/archive/modules.h"
#include "host/picture/page_render.h"
#include "host/picture/picture_session.h"
#include "host/picture/picture_source.h"

#include "Settings.h"

class QAction;
class QColorDialog;
class QFileDialog;
class QLabel;

namespace Ui {
class TMainForm;
}

namespace kestel::ui {

class TCorvelPanel;
class TPageView;
class TOptionsForm;
class TInfoFrm;
class TAboutFrm;
class TNewForm;
class TInsertForm;

struct MainFormConfig {
  std::string settingsPath;  // empty: beside the executable or in the user's config folder
  std::string formatsDir;    // with trailing '/'; empty: "Formats/" beside the executable
  std::string modulesDir;    // the archive modules' folder, with trailing '/'; empty: beside the executable
};

// The three messages of opening, as the user reads them.
std::string NoMemoryText(const std::string& name);
std::string UnsupportedText(const std::string& name);
std::string CannotOpenText(const std::string& name);

inline constexpr const char* kErrorCaption = "Kestel error";

class TMainForm : public QMainWindow, public DocumentPrompts {
  Q_OBJECT
 public:
  explicit TMainForm(MainFormConfig config = {}, QWidget* parent = nullptr);  // FormCreate
  ~TMainForm() override;                                                      // FormDestroy

  // The dialogs, made by the program entry after this window and kept for the whole run.
  void attachDialogs(TOptionsForm* options, TInfoFrm* info, TAboutFrm* about, TNewForm* create,
                     TInsertForm* insert);

  void OpenFile(const std::string& name, LoadMode mode, bool quiet);
  // A member of the archive the file list is in: its bytes opened as a picture, named in the
  // caption and Image properties as "archive/member"; saving it writes a loose file.
  void OpenMember(int32_t member, bool quiet);
  // A file named on the command line (an absolute path): opened once the window is shown, with
  // the file list on its folder and the file selected. An archive opens as its listing; a path
  // that runs on past an archive ("game.slf/INTERFACE/foo.sti") opens that member.
  void OpenStartFile(const std::string& path);
  // Writes the members of the file list's selection below a folder the user picks, as the
  // extractors do (never through a link, nothing outside the folder).
  void ExtractClick();
  // Writes the member shown back into its archive, when the archive's format can be written:
  // the archive is saved whole or not at all.
  void SaveIntoArchiveClick();
  void BuildOpenFilter();
  void ShowPage();
  void UpdateCaption();
  void ShowError(const std::string& text);

  void OpenBtnClick();
  void SaveBtnClick();
  void NewBtnClick();
  void PrevPageBtnClick();
  void NextPageBtnClick();
  void PropertiesClick();
  void InfoBtnClick();
  void AboutClick();
  void ExitClick() { close(); }
  void CopyBtnClick();
  void PasteBtnClick();
  void DelBtnClick();
  void InsertPage(int32_t index, int32_t red, int32_t green, int32_t blue, int32_t dispX,
                  int32_t dispY);
  void AppIdle();
  void ImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void ImageMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void ImageMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void FormKeyDown(int key, Qt::KeyboardModifiers shift);
  // Plays the pages one after the other (again: stops), placed by their displacements.
  void PlayClick();
  bool playing() const { return playTimer_.isActive(); }
  // Zoom one step in (1) or out (-1); the factor the page is shown at.
  void stepZoom(int direction);
  double zoomFactor() const;

  // DocumentPrompts.
  SaveChangesAnswer AskSaveChanges(const std::string& caption, const std::string& text) override;
  std::optional<std::string> AskSaveFileName(const SaveDialogRequest& request) override;

  Ui::TMainForm& ui() { return *ui_; }
  // The picture: its records to read, and the session that changes them.
  const TKestelPic& document() const { return document_->records(); }
  PictureSession& session() { return *document_; }
  const PicPlugins* plugins() const { return plugins_.get(); }
  TCorvelPanel& panel() { return *panel_; }
  TPageView* pageView() const { return pageView_; }
  QLabel& progressPanel() { return *progressPanel_; }
  TOptionsForm& options() { return *options_; }
  TInfoFrm& infoForm() { return *info_; }
  TInsertForm& insertForm() { return *insert_; }
  QColorDialog& colorDialog() { return *colorDialog_; }
  bool dragging() const { return Dragging; }
  QFileDialog& openDialog() { return *openDialog_; }
  const std::string& openFilter() const { return openFilter_; }
  // The page view's background where it is transparent.
  QColor scrollBoxColor() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  void destroyPageView();
  // Before another picture or member opens: playing stopped (when asked), the page's buttons off
  // and its view taken down.
  void leavePage(bool stopPlaying);
  // OpenFile and ShowPage change the screen in steps that only the event loop could show: the
  // page view goes and comes back, buttons go off and on. Inside them a page view taken down is
  // kept aside for the next page, and button states wait; settle() applies what is left, at the
  // end and before anything that runs the event loop (a message, a question, a dialog).
  class ScreenBatch;
  void setButtonEnabled(QAction* action, bool enabled);
  void settle();
  // The member the document holds, and what it is called: set while one is open.
  struct OpenedMember {
    int32_t member = -1;
    std::string display;  // "demo.wad/WALK.SPR"
    std::string archive;  // the path of the archive it came from, as the list opened it
    // The archive held while the member is shown: its other members are the picture's
    // surroundings (a WAD's palette and flat markers), read again at every re-open.
    std::shared_ptr<const archive::BrowsedArchive> held;
    std::unique_ptr<MemberSource> members;
    PictureSource source{};
  };
  std::unique_ptr<OpenedMember> member_;
  void restorePlace(const WindowPlace& place);
  void buildViewMenu();
  // The File menu's recent pictures, from saved_.recent; opening one points the list at its folder.
  void buildRecentMenu();
  void rememberRecent(const std::string& name);
  void toggleFullScreen();
  void applyZoom();
  void placePage();
  bool insertFormVisible() const;

  MainFormConfig config_;
  Settings settings_;
  ViewerSettings saved_;  // as loaded, brought up to date when the window closes
  QMetaObject::Connection idleConnection_;
  QAction* zoomInAction_ = nullptr;
  QAction* fitAction_ = nullptr;
  QAction* playAction_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QTimer playTimer_;
  QPoint canvasOrigin_;  // while playing: the pages' common canvas, in bitmap pixels
  QSize canvas_;
  int32_t playFirst_ = 0, playEnd_ = 0;  // while playing: the pages of the group played
  std::unique_ptr<Ui::TMainForm> ui_;
  TCorvelPanel* panel_ = nullptr;
  QLabel* progressPanel_ = nullptr;
  QFileDialog* openDialog_ = nullptr;
  QColorDialog* colorDialog_ = nullptr;
  bool clipboardHasImage_ = false;
  bool Dragging = false;
  int32_t DragAnchorX = 0;
  int32_t DragAnchorY = 0;
  TPageView* pageView_ = nullptr;
  TPageView* retiredView_ = nullptr;  // taken down inside a batch, not yet destroyed
  int batchDepth_ = 0;
  std::vector<std::pair<QAction*, bool>> pendingButtons_;
  std::unique_ptr<PictureSession> document_;
  std::unique_ptr<PicPlugins> plugins_;
  archive::ArchiveModules archives_;
  QAction* extractAction_ = nullptr;
  QAction* saveIntoArchiveAction_ = nullptr;
  PageBitmap bitmap_;
  std::vector<uint8_t> sparePixels_;  // the last page's block, between two pages
  QCursor sight_;
  std::string openFilter_;
  bool shown_ = false;
  struct SeenKey {
    const QEvent* event = nullptr;
    QWidget* receiver = nullptr;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    quint64 timestamp = 0;
  } lastKey_;
  TOptionsForm* options_ = nullptr;
  TInfoFrm* info_ = nullptr;
  TAboutFrm* about_ = nullptr;
  TNewForm* new_ = nullptr;
  TInsertForm* insert_ = nullptr;
};

// The program's windows in their order: the main window, then Properties, Image properties,
// About, New picture and Insert page, each a child of the main window and kept until it ends.
std::unique_ptr<TMainForm> CreateForms(MainFormConfig config = {});

}  // namespace kestel::ui
