#include "MainFrm.h"

#include <QAction>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QColorDialog>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "AboutForm.h"
#include "CorvelPanel.h"
#include "DialogFit.h"
#include "InfoForm.h"
#include "InsForm.h"
#include "NewFrm.h"
#include "OptionsFrm.h"
#include "PageView.h"
#include "SightCursor.h"
#include "SysColors.h"
#include "platform/dir.h"
#include "ui_InsForm.h"
#include "ui_MainFrm.h"
#include "host/archive/browse.h"
#include "host/picture/colour.h"
#include "platform/file.h"

// The pictures live in this library's resources, which a static library has to register itself.
static void registerPictures() { Q_INIT_RESOURCE(icons); }

namespace kestel::ui {

namespace {

// The first letter of both "can't" messages is the Cyrillic capital Es, as the texts stand.
constexpr const char* kCyrillicEs = "\xD0\xA1";

QString toQString(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

// The filters as a Qt file dialog lists them: "Name (*.a *.b)".
QStringList nameFilters(const std::vector<FormatFilter>& filters) {
  QStringList out;
  for (const FormatFilter& f : filters) {
    QString patterns = toQString(f.patterns);
    patterns.replace(';', ' ');
    out << toQString(f.name) + " (" + patterns.simplified() + ")";
  }
  return out;
}

}  // namespace

std::string NoMemoryText(const std::string& name) {
  return std::string(kCyrillicEs) + "an't alloc memory for file\r\n'" + name + "'";
}
std::string UnsupportedText(const std::string& name) {
  return "'" + name + "'\r\nUnsupported picture type.";
}
std::string CannotOpenText(const std::string& name) {
  return std::string(kCyrillicEs) + "an't open file\r\n'" + name + "'";
}

TMainForm::TMainForm(MainFormConfig config, QWidget* parent)
    : QMainWindow(parent),
      config_(std::move(config)),
      settings_(config_.settingsPath.empty() ? defaultSettingsPath(executable_path())
                                             : config_.settingsPath),
      ui_(std::make_unique<Ui::TMainForm>()) {
  ui_->setupUi(this);
  if (config_.formatsDir.empty()) config_.formatsDir = executable_directory() + "Formats/";

  // The saved folder becomes the current one before the panel lists it.
  saved_ = settings_.load(current_directory().value_or(std::string()));
  set_current_directory(saved_.place.path);

  setAcceptDrops(true);

  // Pictures of our own: the desktop's icon theme names them for other purposes.
  registerPictures();
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(QIcon(":/icons/kestel"));
  const std::pair<QAction*, const char*> pictures[] = {
      {ui_->NewBtn, "new"},           {ui_->OpenBtn, "open"},         {ui_->SaveBtn, "save"},
      {ui_->DelBtn, "delete"},        {ui_->CopyBtn, "copy"},         {ui_->PastBtn, "paste"},
      {ui_->InfoBtn, "info"},         {ui_->ToolButton3, "prevfile"}, {ui_->ToolButton4, "nextfile"},
      {ui_->PrevPageBtn, "prevpage"}, {ui_->NextPageBtn, "nextpage"}, {ui_->PropBtn, "properties"},
      {ui_->MenuOpen, "open"},        {ui_->MenuSave, "save"},        {ui_->MenuProperties, "properties"}};
  for (const auto& [action, name] : pictures) action->setIcon(QIcon(QString(":/icons/") + name));
  // Keys of their own for opening and saving; the keys the window handles itself are only
  // named beside their commands, so that they still reach the file list as well.
  ui_->MenuOpen->setShortcut(QKeySequence::Open);
  ui_->MenuSave->setShortcut(QKeySequence::Save);
  ui_->MenuExit->setText(ui_->MenuExit->text() + "\tEsc");
  ui_->MenuProperties->setText(ui_->MenuProperties->text() + "\tP");
  ui_->ToolBar->setFixedHeight(29);

  progressPanel_ = new QLabel(this);
  progressPanel_->setObjectName("ProgressPanel");
  progressPanel_->setFixedSize(150, 22);
  progressPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  progressPanel_->setLineWidth(2);
  progressPanel_->setAlignment(Qt::AlignCenter);
  progressPanel_->setToolTip(kPagePanelHint);
  ui_->ToolBar->insertWidget(ui_->PropBtn, progressPanel_);
  // Buttons of 23 x 22 side by side, as the tool bar of the form stands, so that every control
  // (the page counter and Properties too) fits the window's minimum width.
  ui_->ToolBar->layout()->setSpacing(0);
  for (QAction* action : ui_->ToolBar->actions())
    if (auto* button = qobject_cast<QToolButton*>(ui_->ToolBar->widgetForAction(action)))
      button->setFixedSize(23, 22);

  connect(ui_->NewBtn, &QAction::triggered, this, &TMainForm::NewBtnClick);
  connect(ui_->OpenBtn, &QAction::triggered, this, &TMainForm::OpenBtnClick);
  connect(ui_->SaveBtn, &QAction::triggered, this, &TMainForm::SaveBtnClick);
  connect(ui_->DelBtn, &QAction::triggered, this, &TMainForm::DelBtnClick);
  connect(ui_->CopyBtn, &QAction::triggered, this, &TMainForm::CopyBtnClick);
  connect(ui_->PastBtn, &QAction::triggered, this, &TMainForm::PasteBtnClick);
  connect(ui_->InfoBtn, &QAction::triggered, this, &TMainForm::InfoBtnClick);
  connect(ui_->PrevPageBtn, &QAction::triggered, this, &TMainForm::PrevPageBtnClick);
  connect(ui_->NextPageBtn, &QAction::triggered, this, &TMainForm::NextPageBtnClick);
  connect(ui_->PropBtn, &QAction::triggered, this, &TMainForm::PropertiesClick);
  connect(ui_->MenuOpen, &QAction::triggered, this, &TMainForm::OpenBtnClick);
  connect(ui_->MenuSave, &QAction::triggered, this, &TMainForm::SaveBtnClick);
  connect(ui_->MenuExit, &QAction::triggered, this, &TMainForm::ExitClick);
  connect(ui_->MenuProperties, &QAction::triggered, this, &TMainForm::PropertiesClick);
  connect(ui_->MenuAbout, &QAction::triggered, this, &TMainForm::AboutClick);
  buildViewMenu();
  recentMenu_ = new QMenu("&Recent files", ui_->FileMenu);
  recentMenu_->setObjectName("RecentMenu");
  ui_->FileMenu->insertMenu(ui_->MenuExit, recentMenu_);
  ui_->FileMenu->insertSeparator(ui_->MenuExit);
  buildRecentMenu();

  // Clicks on the page (inspecting, dragging) leave the keyboard with the file list.
  ui_->ScrollBox->setFocusPolicy(Qt::NoFocus);
  QWidget* viewport = ui_->ScrollBox->viewport();
  QPalette pal = viewport->palette();
  pal.setColor(QPalette::Window, toQColor(kAppWorkspaceColor));
  viewport->setPalette(pal);
  viewport->setBackgroundRole(QPalette::Window);
  viewport->setAutoFillBackground(true);

  panel_ = new TCorvelPanel(this);
  ui_->Splitter1->insertWidget(0, panel_);
  ui_->Splitter1->setStretchFactor(0, 0);
  ui_->Splitter1->setStretchFactor(1, 1);
  const int panelWidth = saved_.place.corvelWidth;
  panel_->resize(panelWidth, panel_->height());
  ui_->Splitter1->setSizes({panelWidth, std::max(1, width() - panelWidth)});
  panel_->setVisible(true);
  panel_->SetShowGlyphs(true);
  panel_->setItemIndex(0);
  connect(panel_, &TCorvelPanel::openFileRequested, this,
          [this](const std::string& name) { OpenFile(name, LoadMode::Open, true); });
  connect(panel_, &TCorvelPanel::openMemberRequested, this, [this](int32_t member) { OpenMember(member, true); });
  connect(panel_, &TCorvelPanel::archiveFailed, this, [this](const std::string& text) { ShowError(text); });

  extractAction_ = new QAction("&Extract to folder...", this);
  extractAction_->setObjectName("ExtractAction");
  extractAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  extractAction_->setEnabled(false);
  saveIntoArchiveAction_ = new QAction("Save into &archive", this);
  saveIntoArchiveAction_->setObjectName("SaveIntoArchiveAction");
  saveIntoArchiveAction_->setEnabled(false);
  ui_->FileMenu->insertAction(ui_->MenuExit, saveIntoArchiveAction_);
  connect(saveIntoArchiveAction_, &QAction::triggered, this, &TMainForm::SaveIntoArchiveClick);
  ui_->FileMenu->insertAction(ui_->MenuExit, extractAction_);
  ui_->FileMenu->insertSeparator(ui_->MenuExit);
  connect(extractAction_, &QAction::triggered, this, &TMainForm::ExtractClick);
  addAction(extractAction_);

  restorePlace(saved_.place);
  switch (saved_.place.windowState) {
    case 1: setWindowState(Qt::WindowMinimized); break;
    case 2: setWindowState(Qt::WindowMaximized); break;
    default: break;
  }

  document_ = std::make_unique<PictureSession>(nullptr, this);
  sight_ = sightCursor();

  openDialog_ = new QFileDialog(this);
  openDialog_->setObjectName("OpenDialog");
  openDialog_->setOption(QFileDialog::DontUseNativeDialog);
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  openDialog_->setAcceptMode(QFileDialog::AcceptOpen);

  colorDialog_ = new TColorDialog(this);

  qApp->installEventFilter(this);
}

TMainForm::~TMainForm() {
  // Nothing may run from the event loop while the parts go: no idle handler, no key filter.
  disconnect(idleConnection_);
  qApp->removeEventFilter(this);
  saved_.place.corvelWidth = panel_->width();
  if (auto dir = current_directory()) saved_.place.path = *dir;
  settings_.save(saved_);
  destroyPageView();
  document_->setPlugins(nullptr);
  plugins_.reset();
  delete panel_;
  panel_ = nullptr;
  document_.reset();  // the changes were offered for saving when the window closed
}

void TMainForm::restorePlace(const WindowPlace& place) {
  // Left and Top place the frame, Width and Height size the window, as the window system does;
  // a place stored for another screen is brought onto this one's free area, as no window can
  // use more (and a huge one would cost its backing store).
  int w = std::max(minimumWidth(), int(place.width));
  int h = std::max(minimumHeight(), int(place.height));
  int x = place.left, y = place.top;
  QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect free = screen->availableGeometry();
    w = std::max(minimumWidth(), std::min(w, free.width()));
    h = std::max(minimumHeight(), std::min(h, free.height()));
    x = std::clamp(x, free.left(), std::max(free.left(), free.right() + 1 - w));
    y = std::clamp(y, free.top(), std::max(free.top(), free.bottom() + 1 - h));
  }
  move(x, y);
  resize(w, h);
}

void TMainForm::attachDialogs(TOptionsForm* options, TInfoFrm* info, TAboutFrm* about,
                              TNewForm* create, TInsertForm* insert) {
  insert_ = insert;
  options_ = options;
  info_ = info;
  about_ = about;
  new_ = create;
  info_->setDocument(&document_->records());
}

QColor TMainForm::scrollBoxColor() const {
  return ui_->ScrollBox->viewport()->palette().color(QPalette::Window);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::FormShow() {
  plugins_ = std::make_unique<PicPlugins>(config_.formatsDir);
  document_->setPlugins(plugins_.get());
  // A module that does not load leaves archives of its formats as files.
  archives_.load(archive::modules_in(config_.modulesDir.empty() ? executable_directory() : config_.modulesDir));
  panel_->setArchiveModules(&archives_);
  // Listed again now that archives can be told from files; the selection as it was.
  const int selected = panel_->itemIndex();
  panel_->Update();
  panel_->setItemIndex(selected < 0 ? 0 : selected);
  BuildOpenFilter();
  UpdateCaption();
  if (options_) options_->setOptions(saved_.options);
  // Browsing with the keys starts at once: the file list holds the focus.
  panel_->setFocus(Qt::OtherFocusReason);
  // The clipboard is asked once per change rather than at every idle moment.
  QClipboard* clipboard = QGuiApplication::clipboard();
  auto look = [this, clipboard] { clipboardHasImage_ = clipboard->mimeData() && clipboard->mimeData()->hasImage(); };
  look();
  connect(clipboard, &QClipboard::dataChanged, this, look);
  idleConnection_ = connect(QAbstractEventDispatcher::instance(),
                            &QAbstractEventDispatcher::aboutToBlock, this, &TMainForm::AppIdle);
}

void TMainForm::AppIdle() {
  saveIntoArchiveAction_->setEnabled(member_ && document_->isOpen() && panel_->archive() &&
                                     panel_->archive()->path() == member_->archive && panel_->archive()->writable());
  extractAction_->setEnabled(panel_->archive() != nullptr && panel_->itemIndex() >= 0 &&
                             (panel_->itemKind(panel_->itemIndex()) == ItemKind::Member ||
                              panel_->itemKind(panel_->itemIndex()) == ItemKind::MemberFolder));
  ui_->PastBtn->setEnabled(clipboardHasImage_ && document_->plugin() != -1 && plugins_ &&
                           plugins_->HasCreatePage(document_->plugin()));
}

bool TMainForm::insertFormVisible() const { return insert_ && insert_->isVisible(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  // The changes are offered for saving while the window, the plug-ins and the document all
  // live. Cancel, or a save that did not happen, keeps the program running with the changes.
  if (document_->modified() && document_->closeAsking() != kPicOk) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TMainForm::FormClose() {
  destroyPageView();
  sparePixels_ = {};
  WindowPlace& place = saved_.place;
  place.windowState = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  // The normal place: the frame's corner and the window's size before it was maximised.
  const QPoint border = geometry().topLeft() - frameGeometry().topLeft();
  const QRect normal = place.windowState != 0 ? normalGeometry() : geometry();
  setWindowState(Qt::WindowNoState);
  place.left = normal.x() - border.x();
  place.top = normal.y() - border.y();
  place.width = normal.width();
  place.height = normal.height();
  if (options_) saved_.options = options_->options();
  playTimer_.stop();
  settings_.save(saved_);
}

void TMainForm::BuildOpenFilter() {
  const std::vector<FormatFilter> filters = OpenFilters(plugins_.get());
  openFilter_ = FilterText(filters);
  const QStringList list = nameFilters(filters);
  openDialog_->setNameFilters(list);
  if (!list.isEmpty()) openDialog_->selectNameFilter(list.first());
}

void TMainForm::OpenStartFile(const std::string& path) {
  // The longest beginning of the path that is a file: an archive's members lie past it.
  std::string file = path;
  std::string inside;
  while (!file_stamp(file).exists && !is_directory(file)) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    inside = inside.empty() ? file.substr(slash + 1) : file.substr(slash + 1) + "/" + inside;
    file.resize(slash);
  }
  if (!file_stamp(file).exists) {
    file = path;
    inside.clear();
  }
  panel_->Directory(directory_of(file));
  const std::string name = file_name_of(file);
  const bool listed = panel_->SelectName(name);
  if (!inside.empty() || (listed && panel_->itemKind(panel_->itemIndex()) == ItemKind::Archive)) {
    std::string error;
    if (!panel_->EnterArchive(name, error)) {
      ShowError("'" + file + "'\r\n" + error);
      return;
    }
    if (!error.empty()) ShowError("'" + file + "'\r\n" + error);
    if (inside.empty()) return;
    const int32_t member = panel_->archive()->find(inside);
    if (member < 0 || !panel_->SelectMember(member)) {
      ShowError(CannotOpenText(path));
      return;
    }
    OpenMember(member, false);
    return;
  }
  OpenFile(file, LoadMode::Open, false);
}

void TMainForm::OpenBtnClick() {
  if (auto dir = current_directory()) openDialog_->setDirectory(toQString(*dir));
  const int answer = openDialog_->exec();
  // The name field's completion list is a window of its own that the closing dialog leaves up.
  for (QLineEdit* edit : openDialog_->findChildren<QLineEdit*>())
    if (edit->completer() && edit->completer()->popup()) edit->completer()->popup()->hide();
  if (answer != QDialog::Accepted) return;
  const QStringList files = openDialog_->selectedFiles();
  if (files.isEmpty()) return;
  OpenStartFile(QFile::encodeName(files.first()).toStdString());
}

class TMainForm::ScreenBatch {
 public:
  explicit ScreenBatch(TMainForm& form) : form_(form) { ++form_.batchDepth_; }
  ~ScreenBatch() {
    if (--form_.batchDepth_ == 0) form_.settle();
  }
  ScreenBatch(const ScreenBatch&) = delete;
  ScreenBatch& operator=(const ScreenBatch&) = delete;

 private:
  TMainForm& form_;
};

void TMainForm::setButtonEnabled(QAction* action, bool enabled) {
  if (batchDepth_ == 0) {
    action->setEnabled(enabled);
    return;
  }
  for (auto& [a, on] : pendingButtons_)
    if (a == action) {
      on = enabled;
      return;
    }
  pendingButtons_.emplace_back(action, enabled);
}

void TMainForm::settle() {
  // Unchanged states cost nothing: an action only announces a change.
  for (const auto& [action, enabled] : pendingButtons_) action->setEnabled(enabled);
  pendingButtons_.clear();
  delete retiredView_;
  retiredView_ = nullptr;
}

void TMainForm::leavePage(bool stopPlaying) {
  if (stopPlaying && playTimer_.isActive()) {
    playTimer_.stop();
    canvas_ = QSize();
    playAction_->setText("&Play pages");
    playAction_->setIcon(QIcon(":/icons/play"));
  }
  for (QAction* a : {ui_->CopyBtn, ui_->InfoBtn, ui_->SaveBtn, ui_->DelBtn, ui_->PrevPageBtn,
                     ui_->NextPageBtn})
    setButtonEnabled(a, false);
  destroyPageView();
}

void TMainForm::OpenFile(const std::string& name, LoadMode mode, bool quiet) {
  ScreenBatch batch(*this);
  leavePage(mode == LoadMode::Open);

  // A re-open is always of the document's own FileName. Before the first show no plug-in is
  // loaded and nothing is recognised.
  // A file opens on its own; a re-open keeps the member's surroundings.
  if (mode == LoadMode::Open) document_->setSource(nullptr);
  const int32_t result = (mode == LoadMode::Open ? document_->open(name) : document_->reopen()).code;
  if (mode == LoadMode::Open && result == kPicSaveCancelled && member_) document_->setSource(&member_->source);
  if (mode == LoadMode::Open && result != kPicSaveCancelled) member_.reset();
  if (result == kPicOk && member_) document_->setDisplayName(member_->display);
  if (result == kPicOk) {
    if (mode == LoadMode::Open) rememberRecent(name);
    if (document_->info().PageCount > 1) {
      setButtonEnabled(ui_->PrevPageBtn, true);
      setButtonEnabled(ui_->NextPageBtn, true);
    }
    ShowPage();
  }

  if (result != kPicOk) sparePixels_ = {};  // no page to show until the next open
  switch (result) {
    case kPicNoMemory: ShowError(NoMemoryText(name)); break;
    case kPicUnsupported: if (!quiet) ShowError(UnsupportedText(name)); break;
    case kPicCannotOpen: ShowError(CannotOpenText(name)); break;
    default: break;
  }
  UpdateCaption();
}

void TMainForm::OpenMember(int32_t member, bool quiet) {
  ScreenBatch batch(*this);
  const archive::BrowsedArchive* archive = panel_->archive();
  if (!archive) return;
  leavePage(true);

  const std::string display = panel_->memberDisplayName(member);
  archive::MemberBytes bytes;
  std::string error;
  int32_t result = kPicOk;
  if (!archive->read(member, bytes, error)) {
    ShowError("'" + display + "'\r\n" + error);
    UpdateCaption();
    return;
  }
  // The plug-ins see the member among the others of its archive, as kestel-convert shows it.
  auto opened = std::make_unique<OpenedMember>();
  opened->member = member;
  opened->display = display;
  opened->archive = archive->path();
  opened->held = panel_->sharedArchive();
  opened->members = std::make_unique<MemberSource>();
  for (size_t i = 0; i < archive->members().size(); ++i)
    opened->members->add(archive->members()[i].name, archive->storedBytes(int32_t(i)));
  opened->source = opened->members->record(member, nullptr);
  // The member is opened under its own name, so that plug-ins that go by the name take it,
  // and a Save As proposes that name beside the archive.
  const std::string name = archive->place(member).second;
  if (bytes.view.size() > size_t(INT32_MAX)) {
    result = kPicNoMemory;
  } else {
    document_->setSource(&opened->source);
    result = document_->openBytes(name, bytes.view.data(), int32_t(bytes.view.size())).code;
  }
  if (result == kPicSaveCancelled) {
    // The picture shown stays, with the surroundings it came with.
    document_->setSource(member_ ? &member_->source : nullptr);
    UpdateCaption();
    return;
  }
  member_ = std::move(opened);
  if (result == kPicOk) {
    document_->setDisplayName(display);
    if (document_->info().PageCount > 1) {
      setButtonEnabled(ui_->PrevPageBtn, true);
      setButtonEnabled(ui_->NextPageBtn, true);
    }
    ShowPage();
  } else {
    sparePixels_ = {};
  }
  switch (result) {
    case kPicNoMemory: ShowError(NoMemoryText(display)); break;
    case kPicUnsupported: if (!quiet) ShowError(UnsupportedText(display)); break;
    case kPicCannotOpen: ShowError(CannotOpenText(display)); break;
    default: break;
  }
  UpdateCaption();
}

void TMainForm::SaveIntoArchiveClick() {
  const archive::BrowsedArchive* archive = panel_->archive();
  // Only into the archive the member came from, while the list still holds it.
  if (!archive || !member_ || member_->archive != archive->path() || !document_->isOpen()) return;
  const ByteView bytes = document_->bytes();
  if (std::optional<std::string> failed = archive->replaceMember(member_->member, bytes)) {
    ShowError("'" + panel_->archiveName() + "'\r\n" + *failed);
    return;
  }
  document_->discardChanges();
  const int32_t member = member_->member;
  std::string error;
  if (!panel_->ReloadArchive(error)) {
    ShowError("'" + panel_->archiveName() + "'\r\n" + error);
    return;
  }
  panel_->SelectMember(member);
}

void TMainForm::ExtractClick() {
  const archive::BrowsedArchive* archive = panel_->archive();
  if (!archive) return;
  const std::vector<int32_t> members = panel_->selectedMembers();
  if (members.empty()) return;
  settle();
  QFileDialog dialog(this);
  dialog.setObjectName("ExtractDialog");
  dialog.setWindowTitle("Extract to folder");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (auto dir = current_directory()) dialog.setDirectory(toQString(*dir));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string folder = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
  std::string failed;
  if (!archive::extract_members(*archive, members, folder, failed)) ShowError(failed);
}

void TMainForm::destroyPageView() {
  if (pageView_) {
    if (batchDepth_ > 0 && !retiredView_) {
      pageView_->release();
      retiredView_ = pageView_;
    } else {
      // Deleted in place: the scroll box lets go of a widget that is destroyed, and taking it
      // out first would make it a top-level window for a moment.
      delete pageView_;
    }
    pageView_ = nullptr;
  }
  if (batchDepth_ == 0) settle();
  // Nothing shows the bitmap any more: its block is kept for the next page to render into.
  if (bitmap_.pixels.capacity() > 0) sparePixels_ = std::move(bitmap_.pixels);
  bitmap_ = PageBitmap{};
}

void TMainForm::ShowPage() {
  ScreenBatch batch(*this);
  destroyPageView();
  if (!document_->isOpen() || !plugins_) {
    sparePixels_ = {};
    UpdateCaption();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    RenderOptions render;
    if (options_) {
      render.replaceTranspColor = options_->replaceTranspColor();
      render.replacementColor = uint32_t(fromQColor(toQColor(options_->colorValue())));
      render.transparencyCopy = options_->transparent();
    }
    bitmap_.pixels = std::move(sparePixels_);
    document_->renderCurrent(render, bitmap_);

    if (retiredView_) {
      // The view taken down serves as the new one: no event has seen it go. A new view would
      // start at the top left corner, so this one does too.
      pageView_ = std::exchange(retiredView_, nullptr);
      ui_->ScrollBox->horizontalScrollBar()->setValue(0);
      ui_->ScrollBox->verticalScrollBar()->setValue(0);
    } else {
      pageView_ = new TPageView;
      pageView_->setCursor(sight_);
      connect(pageView_, &TPageView::mouseDown, this, &TMainForm::ImageMouseDown);
      connect(pageView_, &TPageView::mouseMove, this, &TMainForm::ImageMouseMove);
      connect(pageView_, &TPageView::mouseUp, this, &TMainForm::ImageMouseUp);
    }
    const bool hasKey = document_->info().HasKey != 0;
    bool transparent = false;
    if (options_) {
      options_->setPictureHasKey(hasKey);
      transparent = hasKey && options_->transparent();
    }
    pageView_->setImage(wrapBitmap(bitmap_), transparent, bitmap_.background);
    placePage();
    applyZoom();
    if (ui_->ScrollBox->widget() != pageView_) ui_->ScrollBox->setWidget(pageView_);

    setButtonEnabled(ui_->CopyBtn, true);
    setButtonEnabled(ui_->InfoBtn, true);
    setButtonEnabled(ui_->SaveBtn, true);
    setButtonEnabled(ui_->DelBtn, plugins_->HasDeletePage(document_->plugin()));
  } catch (const std::exception&) {
    // A page that cannot be built leaves what was built; the caption still tells the file.
  }
  UpdateCaption();
  QApplication::restoreOverrideCursor();
}

void TMainForm::UpdateCaption() {
  if (document_->isOpen() && insertFormVisible() && pageView_) {
    const QImage& pasted = pageView_->image();
    setWindowTitle(toQString(ClipboardCaptionText(pasted.width(), pasted.height(), imageDepth(pasted))));
  } else {
    setWindowTitle(toQString(CaptionText(document())));
  }
  progressPanel_->setText(toQString(PagePanelText(document())));
}

void TMainForm::ShowError(const std::string& text) {
  settle();
  QMessageBox box(QMessageBox::Critical, kErrorCaption, toQString(text), QMessageBox::Ok, this);
  fitTitle(box);
  box.exec();
}

SaveChangesAnswer TMainForm::AskSaveChanges(const std::string& caption, const std::string& text) {
  settle();
  QMessageBox box(QMessageBox::Question, toQString(caption), toQString(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
  fitTitle(box);
  switch (box.exec()) {
    case QMessageBox::Yes: return SaveChangesAnswer::Yes;
    case QMessageBox::No: return SaveChangesAnswer::No;
    default: return SaveChangesAnswer::Cancel;
  }
}

std::optional<std::string> TMainForm::AskSaveFileName(const SaveDialogRequest& request) {
  settle();
  QFileDialog dialog(this);
  dialog.setObjectName("SaveDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(nameFilters({request.format}));
  dialog.setDefaultSuffix(toQString(request.defaultExtension));
  // The picture's own folder, not the one Qt remembers for every program of the user.
  std::string name = request.initialName;
  if (!name.empty() && name.front() != '/')
    if (auto dir = current_directory()) name = path_join(*dir, name);
  const std::string folder = name.empty() ? current_directory().value_or(std::string())
                                          : directory_of(name);
  if (!folder.empty()) dialog.setDirectory(toQString(folder));
  if (!name.empty()) dialog.selectFile(toQString(file_name_of(name)));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

void TMainForm::SaveBtnClick() { document_->saveAs(); }  // a failed save is silent

void TMainForm::NewBtnClick() {
  if (new_) new_->exec();
}

void TMainForm::PrevPageBtnClick() {
  if (document_->previousPage()) ShowPage();
}

void TMainForm::NextPageBtnClick() {
  if (document_->nextPage()) ShowPage();
}

void TMainForm::PropertiesClick() {
  if (!options_) return;
  options_->exec();
  if (document_->info().PageCount > 0) ShowPage();
}

void TMainForm::InfoBtnClick() {
  if (info_) info_->exec();
}

void TMainForm::AboutClick() {
  if (about_) about_->exec();
}

void TMainForm::CopyBtnClick() {
  if (!pageView_ || pageView_->image().isNull()) return;
  // A deep copy: the shown image lies over the renderer's bitmap, which the next page replaces.
  QGuiApplication::clipboard()->setImage(pageView_->image().copy());
}

void TMainForm::PasteBtnClick() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasImage() || !pageView_) return;
  const QImage pasted = qvariant_cast<QImage>(data->imageData());
  if (pasted.isNull()) return;
  document_->forgetPageRecord();
  pageView_->setImage(pasted, false, 0);
  UpdateCaption();
  insert_->show();
  insert_->raise();
  UpdateCaption();
}

void TMainForm::InsertPage(int32_t index, int32_t red, int32_t green, int32_t blue, int32_t dispX,
                           int32_t dispY) {
  if (!pageView_ || !plugins_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Rows of blue, green, red bytes, whatever the clipboard's bitmap held. Pixels with alpha
  // below one half become the key colour first, as the converter's import makes them, so that a
  // pasted image keeps its transparency.
  QImage source = pageView_->image();
  if (source.hasAlphaChannel()) {
    source = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(red & 0xFF, green & 0xFF, blue & 0xFF);
    for (int y = 0; y < source.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(source.scanLine(y));
      for (int x = 0; x < source.width(); ++x) line[x] = qAlpha(line[x]) < 128 ? key : line[x] | 0xFF000000u;
    }
  }
  QImage rows24 = source.convertToFormat(QImage::Format_BGR888);
  if (rows24.isNull() != pageView_->image().isNull()) {  // no memory for the 24-bit copy
    QApplication::restoreOverrideCursor();
    return;
  }
  pageView_->setImage(rows24, false, 0);
  PageInfo info{};
  info.Width = rows24.width();
  info.Height = rows24.height();
  info.DispX = dispX;
  info.DispY = dispY;
  info.KeyRed = red;
  info.KeyGreen = green;
  info.KeyBlue = blue;
  std::vector<const uint8_t*> rows;
  try {
    rows.resize(size_t(std::max(0, info.Height)));
  } catch (const std::bad_alloc&) {
    QApplication::restoreOverrideCursor();
    return;
  }
  for (int y = 0; y < info.Height; ++y) rows[size_t(y)] = rows24.constScanLine(y);
  document_->insertPageRows(index, rows.data(), info);  // its result is not examined
  rows.clear();
  OpenFile(document_->fileName(), LoadMode::Reopen, true);
  ShowPage();
  QApplication::restoreOverrideCursor();
}

void TMainForm::DelBtnClick() {
  if (document_->info().PageCount <= 0 || !plugins_) return;
  if (document_->deleteCurrentPage() == EditResult::Refused) return;
  OpenFile(document_->fileName(), LoadMode::Reopen, true);
  ShowPage();
}

void TMainForm::ImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x,
                               int y) {
  if (button == Qt::LeftButton) {
    ImageMouseMove(QApplication::mouseButtons() | Qt::LeftButton, modifiers, x, y);
  } else if (button == Qt::RightButton) {
    DragAnchorX = x;
    DragAnchorY = y;
    // The move cursor is set once per drag: a second press must not stack another.
    if (Dragging) QApplication::changeOverrideCursor(Qt::SizeAllCursor);
    else QApplication::setOverrideCursor(Qt::SizeAllCursor);
    Dragging = true;
  }
}

void TMainForm::ImageMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  // The view's points are those of the zoomed page; the inspector tells bitmap pixels.
  const std::optional<QPoint> pixel =
      pageView_ ? pageView_->pixelAt(QPoint(x, y)) : std::optional<QPoint>();
  if ((buttons & Qt::LeftButton) && pixel) {
    x = pixel->x();
    y = pixel->y();
    const uint32_t value = pageView_->pixelValue(x, y);
    const int red = red_of(value), green = green_of(value), blue = blue_of(value);
    const int offset = options_ && options_->startPixIndex() ? 1 : 0;
    auto hex = [](int v) { return QString::number(v, 16).rightJustified(2, '0').toUpper(); };
    setWindowTitle(QString("XY:(%1,%2) - RGB(%3,%4,%5) - RGBHEX(%6,%7,%8)")
                       .arg(x + offset)
                       .arg(y + offset)
                       .arg(red)
                       .arg(green)
                       .arg(blue)
                       .arg(hex(red), hex(green), hex(blue)));
    if (insertFormVisible()) insert_->setColor(red, green, blue);
  } else if (buttons & Qt::RightButton) {
    if (Dragging) {
      QScrollBar* h = ui_->ScrollBox->horizontalScrollBar();
      QScrollBar* v = ui_->ScrollBox->verticalScrollBar();
      h->setValue(DragAnchorX + h->value() - x);  // the bars keep to their range
      v->setValue(DragAnchorY + v->value() - y);
    }
  } else {
    if (Dragging) QApplication::restoreOverrideCursor();
    Dragging = false;
    UpdateCaption();
  }
}

void TMainForm::ImageMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  if (!Dragging) return;
  Dragging = false;
  QApplication::restoreOverrideCursor();
}

void TMainForm::buildRecentMenu() {
  recentMenu_->clear();
  int number = 0;
  for (const std::string& path : saved_.recent) {
    ++number;
    QAction* a = recentMenu_->addAction(QString("&%1 %2").arg(number).arg(QFile::decodeName(QByteArray::fromStdString(path))));
    connect(a, &QAction::triggered, this, [this, path] {
      panel_->Directory(directory_of(path));
      OpenFile(path, LoadMode::Open, false);
    });
  }
  recentMenu_->setEnabled(!saved_.recent.empty());
}

void TMainForm::rememberRecent(const std::string& name) {
  // Names from the file list are relative to the current folder: the list keeps whole paths.
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    const std::optional<std::string> dir = current_directory();
    if (!dir) return;
    path = path_join(*dir, name);
  }
  std::vector<std::string>& recent = saved_.recent;
  recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
  recent.insert(recent.begin(), path);
  if (recent.size() > ViewerSettings::kMaxRecent) recent.resize(ViewerSettings::kMaxRecent);
  buildRecentMenu();
}

void TMainForm::toggleFullScreen() {
  setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void TMainForm::buildViewMenu() {
  QMenu* menu = new QMenu("&View", ui_->MainMenu);
  menu->setObjectName("ViewMenu");
  ui_->MainMenu->insertMenu(ui_->HelpMenu->menuAction(), menu);
  auto add = [this, menu](const char* name, const char* text, QKeySequence key, auto slot) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  zoomInAction_ = add("MenuZoomIn", "Zoom &in", QKeySequence::ZoomIn, [this] { stepZoom(1); });
  // Ctrl+= as well: the plus sign shares its key with it on most layouts.
  zoomInAction_->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  add("MenuZoomOut", "Zoom &out", QKeySequence::ZoomOut, [this] { stepZoom(-1); });
  add("MenuActualSize", "&Actual size", QKeySequence(Qt::CTRL | Qt::Key_0), [this] {
    saved_.view.fit = false;
    saved_.view.zoom = 1;
    fitAction_->setChecked(false);
    applyZoom();
  });
  fitAction_ = add("MenuFit", "&Fit to window", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    saved_.view.fit = fitAction_->isChecked();
    applyZoom();
  });
  fitAction_->setCheckable(true);
  fitAction_->setChecked(saved_.view.fit);
  menu->addSeparator();
  playAction_ = add("MenuPlay", "&Play pages", QKeySequence(Qt::Key_F5), [this] { PlayClick(); });
  playAction_->setIcon(QIcon(":/icons/play"));
  // The tool bar has no room left at the minimum width: the button stands beside the menu.
  auto* play = new QToolButton(ui_->MainMenu);
  play->setObjectName("PlayBtn");
  play->setDefaultAction(playAction_);
  play->setAutoRaise(true);
  play->setFocusPolicy(Qt::NoFocus);
  ui_->MainMenu->setCornerWidget(play, Qt::TopRightCorner);
  connect(&playTimer_, &QTimer::timeout, this, [this] {
    if (document_->info().PageCount < 2) {
      PlayClick();  // nothing to play any more
      return;
    }
    // The pages of the group being played, round and round.
    const int32_t next = document_->currentPage() + 1;
    document_->setCurrentPage(next < playEnd_ && next < document_->info().PageCount ? next : playFirst_);
    ShowPage();
  });
  ui_->ScrollBox->viewport()->installEventFilter(this);
}

double TMainForm::zoomFactor() const {
  if (!saved_.view.fit || !pageView_ || pageView_->image().isNull()) return saved_.view.zoom;
  const QSize room = ui_->ScrollBox->viewport()->size();
  const QSize page = canvas_.isEmpty() ? pageView_->image().size() : canvas_;
  if (page.isEmpty() || room.isEmpty()) return 1.0;
  const double s = std::min(double(room.width()) / page.width(), double(room.height()) / page.height());
  return std::clamp(s, 1.0 / 64, double(ViewSettings::kMaxZoom));
}

void TMainForm::applyZoom() {
  if (pageView_) pageView_->setScale(zoomFactor());
}

void TMainForm::stepZoom(int direction) {
  static constexpr int kSteps[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};
  // From a fitted size the steps go on from the whole factor nearest to it.
  const int current = saved_.view.fit ? std::max(1, int(zoomFactor())) : saved_.view.zoom;
  int next = current;
  if (direction > 0) {
    for (int z : kSteps)
      if (z > current) { next = z; break; }
  } else {
    for (int z : kSteps)
      if (z < current) next = z;
  }
  saved_.view.fit = false;
  if (fitAction_) fitAction_->setChecked(false);
  saved_.view.zoom = std::clamp(next, ViewSettings::kMinZoom, ViewSettings::kMaxZoom);
  applyZoom();
}

void TMainForm::PlayClick() {
  if (playTimer_.isActive()) {
    playTimer_.stop();
    canvas_ = QSize();
  } else {
    if (!document_->isOpen() || document_->info().PageCount < 2 || !plugins_) return;
    // The current page's group (an FRM's direction) plays: the run of pages around it that
    // share it.
    const int32_t plugin = document_->plugin(), count = document_->info().PageCount;
    const PageGroup group = plugins_->GetPageGroup(plugin, document_->currentPage());
    playFirst_ = document_->currentPage();
    while (playFirst_ > 0 && plugins_->GetPageGroup(plugin, playFirst_ - 1).Group == group.Group) --playFirst_;
    playEnd_ = document_->currentPage() + 1;
    while (playEnd_ < count && plugins_->GetPageGroup(plugin, playEnd_).Group == group.Group) ++playEnd_;
    if (playEnd_ - playFirst_ < 2) return;
    // One canvas for every page, placed by its displacement, so that a figure stays in place.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int32_t p = playFirst_; p < playEnd_; ++p) {
      PageInfo info{};
      if (plugins_->OpenPage(document_->plugin(), p, &info) != 0) continue;
      left = std::min(left, info.DispX);
      top = std::min(top, info.DispY);
      right = std::max(right, info.DispX + std::max(0, info.Width));
      bottom = std::max(bottom, info.DispY + std::max(0, info.Height));
    }
    if (left >= right || top >= bottom) return;
    canvasOrigin_ = QPoint(left, top);
    canvas_ = QSize(right - left, bottom - top);
    playTimer_.start(1000 / std::clamp(saved_.view.fps, ViewSettings::kMinFps, ViewSettings::kMaxFps));
  }
  playAction_->setText(playTimer_.isActive() ? "&Pause" : "&Play pages");
  playAction_->setIcon(QIcon(playTimer_.isActive() ? ":/icons/pause" : ":/icons/play"));
  ShowPage();
}

void TMainForm::placePage() {
  if (!pageView_) return;
  if (canvas_.isEmpty()) {
    pageView_->setPlacement(QPoint(), QSize());
    return;
  }
  const PageInfo& info = document().pageInfo;
  pageView_->setPlacement(QPoint(info.DispX, info.DispY) - canvasOrigin_, canvas_);
}

void TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
  const bool ctrl = shift & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_Backspace:
      if (ctrl) PrevPageBtnClick();
      break;
    case Qt::Key_Space:
      if (ctrl) NextPageBtnClick();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!(shift & Qt::AltModifier)) break;
      if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) {
        showNormal();
      } else {
        // Scroll bars off while the size changes, so the page view is not laid out twice.
        ui_->ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ui_->ScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        showMaximized();
        ui_->ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        ui_->ScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      }
      break;
    case Qt::Key_Escape:
      close();
      break;
    case Qt::Key_Q:  // as Escape, the keys most programs quit by
      if (ctrl) close();
      break;
    case Qt::Key_PageDown:
      if (!(shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) NextPageBtnClick();
      break;
    case Qt::Key_PageUp:
      if (!(shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) PrevPageBtnClick();
      break;
    case Qt::Key_F11:
      toggleFullScreen();
      break;
    case Qt::Key_Insert:
      if (ctrl) CopyBtnClick();
      else if (shift & Qt::ShiftModifier) PasteBtnClick();
      break;
    case Qt::Key_Delete:
      if (options_ && options_->delKey()) DelBtnClick();
      break;
    case Qt::Key_I:
      if (document_->isOpen()) InfoBtnClick();
      break;
    case Qt::Key_P:
      PropertiesClick();
      break;
    default:
      break;
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The window sees every key before its controls and leaves it to them afterwards. A key event
  // climbs from its receiver through the parents; only its first stop is handled here.
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool climbing = event == lastKey_.event && key->key() == lastKey_.key &&
                            key->modifiers() == lastKey_.modifiers &&
                            key->timestamp() == lastKey_.timestamp && lastKey_.receiver &&
                            widget != lastKey_.receiver && widget->isAncestorOf(lastKey_.receiver);
      lastKey_ = {event, widget, key->key(), key->modifiers(), key->timestamp()};
      if (!climbing) FormKeyDown(key->key(), key->modifiers());
    }
  } else if (event->type() == QEvent::Wheel && watched == ui_->ScrollBox->viewport()) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
      if (wheel->angleDelta().y() != 0) stepZoom(wheel->angleDelta().y() > 0 ? 1 : -1);
      return true;  // no scrolling while zooming
    }
  } else if (event->type() == QEvent::Resize && watched == ui_->ScrollBox->viewport()) {
    if (saved_.view.fit) applyZoom();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  const std::string path = QFile::encodeName(urls.first().toLocalFile()).toStdString();
  // An archive opens as its listing; a picture opens with the list left where it is, its entry
  // selected when the list shows its folder.
  if (!file_stamp(path).exists || panel_->IsArchive(path)) {
    OpenStartFile(path);
    return;
  }
  OpenFile(path, LoadMode::Open, false);
  if (!panel_->archive() && current_directory() && path_join(*current_directory(), file_name_of(path)) == path)
    panel_->SelectName(file_name_of(path));
}

std::unique_ptr<TMainForm> CreateForms(MainFormConfig config) {
  auto main = std::make_unique<TMainForm>(std::move(config));
  auto* options = new TOptionsForm(main.get());
  auto* info = new TInfoFrm(main.get());
  auto* about = new TAboutFrm(main.get());
  auto* create = new TNewForm(main.get());
  auto* insert = new TInsertForm(main.get());
  main->attachDialogs(options, info, about, create, insert);
  return main;
}

}  // namespace kestel::ui
