/*
 * Lists either the current directory of the process or one folder inside an opened archive, and
 * turns keys and double clicks into moves or into signals that ask for a file or member to be
 * opened. archive_ decides which: while it is set, ReadFileNames lists folder_ within it,
 * otherwise ".". A move changes this state first, then calls ReadFileNames, which replaces the
 * whole model, and then selects a row again. Items are handed around as references into the model,
 * so a name needed after a move is copied before it.
 */
#include "CorvelPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "formats/table.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace kestel::ui {

// The list is flat: a valid parent is a row, and rows have no children.
int CorvelModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(items_.size());
}

QVariant CorvelModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(items_.size())) return {};
  const Item& item = items_[size_t(index.row())];
  if (role == Qt::DisplayRole) return item.text;
  if (role == Qt::UserRole) return int(item.kind);
  return {};
}

void CorvelModel::replace(std::vector<Item> items) {
  // One sort of the whole listing instead of a sorted insert per entry, on keys folded once;
  // names that differ only in case fall back to the bytes so the order is stable across runs.
  for (Item& item : items) item.key = item.text.toCaseFolded();
  // "A.sti" and "a.sti" fold to the same key, so their bytes decide and the capital comes first.
  // ".." gets no special place and is sorted by its text like the rest.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    int c = QString::compare(a.key, b.key, Qt::CaseSensitive);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  // The reset makes the view drop its selection and current row, which is why callers set the
  // selection again after a listing.
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

CorvelDelegate::CorvelDelegate(TCorvelPanel* panel) : QStyledItemDelegate(panel), panel_(panel) {}

void CorvelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
  int offset = TCorvelPanel::kTextOffset;
  if (panel_->ShowGlyphs()) {
    const auto kind = ItemKind(index.data(Qt::UserRole).toInt());
    const QRect iconRect(option.rect.left() + 2, option.rect.top(), TCorvelPanel::kIconSize,
                         TCorvelPanel::kIconSize);
    panel_->iconOf(kind).paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal);
    offset = TCorvelPanel::kGlyphTextOffset;
  }
  painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
  QRect textRect = option.rect.adjusted(offset, 0, 0, 0);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Only the base part is copied, since option describes a view item and not a focus frame; the
    // background colour, which the base lacks, is set next.
    focus.QStyleOption::operator=(option);
    focus.backgroundColor = selected ? pal.highlight().color() : pal.base().color();
    panel_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, panel_);
  }
}

// The same height for every row is what makes setUniformItemSizes(true) in the panel's constructor
// valid.
QSize CorvelDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {1, TCorvelPanel::kRowHeight};
}

TCorvelPanel::TCorvelPanel(QWidget* owner) : QListView(owner), model_(this), delegate_(this) {
  setObjectName("CorvelPanel");
  resize(145, height());
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setModel(&model_);
  setItemDelegate(&delegate_);
  QStyle* st = style();
  fileIcon_ = st->standardIcon(QStyle::SP_FileIcon);
  folderIcon_ = st->standardIcon(QStyle::SP_DirClosedIcon);
  parentIcon_ = st->standardIcon(QStyle::SP_DirOpenIcon);
  // An archive is a folder one walks into, drawn apart from both folders and files.
  archiveIcon_ = QIcon::fromTheme("package-x-generic", st->standardIcon(QStyle::SP_DriveHDIcon));
  ReadFileNames();
}

void TCorvelPanel::SetShowGlyphs(bool value) {
  if (value == showGlyphs_) return;
  showGlyphs_ = value;
  // A repaint is enough, because glyphs change only what the delegate draws and not the row
  // height.
  viewport()->update();
}

const QIcon& TCorvelPanel::iconOf(ItemKind kind) const {
  switch (kind) {
    case ItemKind::Folder:
    case ItemKind::MemberFolder: return folderIcon_;
    case ItemKind::Parent: return parentIcon_;
    case ItemKind::Archive: return archiveIcon_;
    case ItemKind::File:
    case ItemKind::Member: break;
  }
  return fileIcon_;
}

// Tests the suffix first and maps the file only when that matches, so listing a large directory
// does not open every file in it. Only the part behind the last dot counts, with ASCII capitals
// lowered: "DEMO.WAD" is compared as "wad". A file that cannot be mapped is listed as a plain
// file.
bool TCorvelPanel::IsArchive(const std::string& name) const {
  if (!modules_ || !modules_->loaded()) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string suffix = name.substr(dot + 1);
  for (char& c : suffix) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  bool named = false;
  for (const char* key : formats::kArchiveKeys) named = named || suffix == key;
  if (!named) return false;
  const MappedFile mapping = MappedFile::map(name);
  return mapping && modules_->recognises(name, mapping.view());
}

void TCorvelPanel::ReadFileNames() {
  std::vector<CorvelModel::Item> items;
  if (archive_) {
    // Added by hand so that there is a way out even from an archive with no entries.
    items.push_back({"..", QString(), "..", ItemKind::Parent});
    for (archive::BrowsedArchive::Entry& e : archive_->entries(folder_)) {
      // The text is made before the name is moved into the item below; the other way round it
      // would read a moved-from string.
      QString text = QString::fromUtf8(e.name.data(), qsizetype(e.name.size()));
      const ItemKind kind = e.member < 0 ? ItemKind::MemberFolder : ItemKind::Member;
      items.push_back({std::move(text), QString(), std::move(e.name), kind, e.member});
    }
    model_.replace(std::move(items));
    return;
  }
  std::vector<DirEntry> entries;
  if (list_directory(".", entries)) {
    items.reserve(entries.size());
    for (DirEntry& e : entries) {
      if (e.name == ".") continue;
      ItemKind kind = e.name == ".."        ? ItemKind::Parent
                      : e.is_directory      ? ItemKind::Folder
                      : IsArchive(e.name)   ? ItemKind::Archive
                                            : ItemKind::File;
      QString text = QString::fromUtf8(e.name.data(), qsizetype(e.name.size()));
      items.push_back({std::move(text), QString(), std::move(e.name), kind});
    }
  }
  model_.replace(std::move(items));
}

// The archive is dropped before enter() lists, or ReadFileNames would show the archive's folder
// again instead of the directory.
void TCorvelPanel::Directory(const std::string& path) {
  archive_.reset();
  folder_.clear();
  enter(path);
}

void TCorvelPanel::enter(const std::string& name) {
  set_current_directory(name);  // a failed change re-lists the unchanged directory
  ReadFileNames();
  setItemIndex(0);
}

// The panel's state changes only once the archive is open, so after a failure the old listing and
// selection stand. A true result can still come with a text in error, which enterItem passes on as
// a message although the archive was entered.
bool TCorvelPanel::EnterArchive(const std::string& name, std::string& error) {
  error.clear();
  std::unique_ptr<archive::BrowsedArchive> opened;
  // Held by its whole path: the list may move on while a member of it is shown.
  std::string path = name;
  if (path.empty() || path[0] != '/')
    if (std::optional<std::string> dir = current_directory()) path = path_join(*dir, name);
  if (modules_) opened = archive::BrowsedArchive::open(*modules_, path, error);
  if (!opened) {
    if (error.empty()) error = "no archive module reads it";
    return false;
  }
  archive_ = std::move(opened);
  // Kept without its path, both to find the archive's row again on leaving and to begin the
  // display names of members.
  archiveName_ = file_name_of(name);
  folder_.clear();
  ReadFileNames();
  setItemIndex(0);
  return true;
}

bool TCorvelPanel::ReloadArchive(std::string& error) {
  if (!archive_) return false;
  const int row = itemIndex();
  // Copied by name, as row numbers mean nothing after the new listing.
  const std::string selected = row >= 0 ? model_.at(row).name : std::string();
  std::unique_ptr<archive::BrowsedArchive> opened = archive::BrowsedArchive::open(*modules_, archive_->path(), error);
  if (!opened) {
    if (error.empty()) error = "no archive module reads it any more";
    leaveArchive();
    return false;
  }
  archive_ = std::move(opened);
  // A folder without entries after the reload counts as gone, and the list falls back to the top
  // of the archive.
  if (!folder_.empty() && archive_->entries(folder_).empty()) folder_.clear();
  ReadFileNames();
  if (!SelectName(selected)) setItemIndex(0);
  return true;
}

// Goes back to the directory listing with the archive's row selected, or the first row if that
// name is not listed there. The name is copied first because archiveName_ is cleared before the
// search.
void TCorvelPanel::leaveArchive() {
  const std::string name = archiveName_;
  archive_.reset();
  folder_.clear();
  archiveName_.clear();
  ReadFileNames();
  if (!SelectName(name)) setItemIndex(0);
}

void TCorvelPanel::enterItem(const CorvelModel::Item& item) {
  switch (item.kind) {
    case ItemKind::File:
    case ItemKind::Member:
      return;
    case ItemKind::Archive: {
      std::string error;
      const std::string name = item.name;  // the model is replaced while entering
      if (!EnterArchive(name, error)) emit archiveFailed("'" + name + "'\r\n" + error);
      else if (!error.empty()) emit archiveFailed("'" + name + "'\r\n" + error);
      return;
    }
    case ItemKind::MemberFolder:
      // item refers into the model, so its name is used before ReadFileNames replaces it. Entering
      // "sub" from "pics" gives "pics/sub".
      folder_ = folder_.empty() ? item.name : folder_ + "/" + item.name;
      ReadFileNames();
      setItemIndex(0);
      return;
    case ItemKind::Parent:
      if (archive_) {
        if (folder_.empty()) {
          leaveArchive();
        } else {
          const size_t slash = folder_.rfind('/');
          // One level up, with the folder just left selected: from "pics/sub", left is "sub" and
          // folder_ becomes "pics". From "pics" folder_ becomes empty, which is the top.
          const std::string left = slash == std::string::npos ? folder_ : folder_.substr(slash + 1);
          folder_ = slash == std::string::npos ? std::string() : folder_.substr(0, slash);
          ReadFileNames();
          if (!SelectName(left)) setItemIndex(0);
        }
        return;
      }
      // Outside an archive the parent is entered like any folder, under its name "..".
      break;
    case ItemKind::Folder:
      break;
  }
  std::string name = item.name;  // the model is replaced while entering
  enter(name);
}

// For a member "ship.r16" in folder "pics" of demo.pak this gives "demo.pak/pics/ship.r16"; a
// member at the top has no folder part.
std::string TCorvelPanel::memberDisplayName(int32_t member) const {
  if (!archive_) return {};
  const auto [folder, name] = archive_->place(member);
  return archiveName_ + "/" + (folder.empty() ? name : folder + "/" + name);
}

// Finds files and folders by their exact name, case included. Parent rows and archive members are
// passed over; members are found by number through SelectMember.
bool TCorvelPanel::SelectName(const std::string& name) {
  for (int row = 0; row < model_.size(); ++row) {
    const CorvelModel::Item& item = model_.at(row);
    if (item.kind != ItemKind::Parent && item.member < 0 && item.name == name) {
      setItemIndex(row);
      return true;
    }
  }
  return false;
}

// Lists again only when the member lies in another folder, so stepping within one folder keeps the
// model as it is.
bool TCorvelPanel::SelectMember(int32_t member) {
  if (!archive_ || member < 0 || size_t(member) >= archive_->members().size()) return false;
  const std::string folder = archive_->place(member).first;
  if (folder != folder_) {
    folder_ = folder;
    ReadFileNames();
  }
  for (int row = 0; row < model_.size(); ++row)
    if (model_.at(row).member == member) {
      setItemIndex(row);
      return true;
    }
  return false;
}

// A selected folder stands for all members below it, nested folders included, and not just for
// those of the listed level. A parent row gives an empty result.
std::vector<int32_t> TCorvelPanel::selectedMembers() const {
  std::vector<int32_t> out;
  const int row = itemIndex();
  if (!archive_ || row < 0) return out;
  const CorvelModel::Item& item = model_.at(row);
  if (item.kind == ItemKind::Member) {
    out.push_back(item.member);
  } else if (item.kind == ItemKind::MemberFolder) {
    // The closing slash keeps like-named folders apart: "pics/" matches "pics/" and "pics/sub/"
    // but not "pics2/".
    const std::string prefix = (folder_.empty() ? item.name : folder_ + "/" + item.name) + "/";
    for (size_t i = 0; i < archive_->members().size(); ++i) {
      const auto [folder, name] = archive_->place(int32_t(i));
      if ((folder + "/").compare(0, prefix.size(), prefix) == 0) out.push_back(int32_t(i));
    }
  }
  return out;
}

// A row can be current without being selected, so both are tested; -1 means that nothing is
// selected.
int TCorvelPanel::itemIndex() const {
  QModelIndex current = selectionModel()->currentIndex();
  if (!current.isValid() || !selectionModel()->isSelected(current)) return -1;
  return current.row();
}

void TCorvelPanel::setItemIndex(int row) {
  // Also reached with 0 on an empty list, where the selection is simply cleared.
  if (row < 0 || row >= model_.size()) {
    selectionModel()->clear();
    return;
  }
  QModelIndex index = model_.index(row);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

// Used when stepping with the keys: folders and archives are selected in passing but not entered,
// unlike in CorvelPanelDblClick.
void TCorvelPanel::openIfFile() {
  const int row = itemIndex();
  if (row < 0) return;
  const CorvelModel::Item& item = model_.at(row);
  if (item.kind == ItemKind::File) emit openFileRequested(item.name);
  else if (item.kind == ItemKind::Member) emit openMemberRequested(item.member);
}

void TCorvelPanel::CorvelPanelKeyDown(int key, Qt::KeyboardModifiers shift) {
  const bool ctrl = shift & Qt::ControlModifier;
  const int row = itemIndex();
  switch (key) {
    case Qt::Key_Backspace:
      if (ctrl || row < 0) return;
      // On the first row the selection stays, and that entry is asked for again if it is a file or
      // member.
      if (row != 0) setItemIndex(row - 1);
      openIfFile();
      return;
    case Qt::Key_Space:
      if (ctrl || model_.size() == 0) return;
      // With nothing selected row is -1, so the first Space selects row 0. On the last row the
      // selection stays.
      if (row + 1 < model_.size()) setItemIndex(row + 1);
      openIfFile();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      CorvelPanelDblClick();
      return;
    // The arrows across the one column step through the entries as Space and Backspace do
    // (the keyboard stays with this list while the page is looked at).
    case Qt::Key_Right:
      if (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) return;
      CorvelPanelKeyDown(Qt::Key_Space, {});
      return;
    case Qt::Key_Left:
      if (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) return;
      CorvelPanelKeyDown(Qt::Key_Backspace, {});
      return;
    default:
      return;
  }
}

void TCorvelPanel::CorvelPanelDblClick() {
  const int row = itemIndex();
  if (row < 0) return;
  const CorvelModel::Item& item = model_.at(row);
  if (item.kind == ItemKind::File) emit openFileRequested(item.name);
  else if (item.kind == ItemKind::Member) emit openMemberRequested(item.member);
  else enterItem(item);
}

void TCorvelPanel::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  CorvelPanelKeyDown(key, event->modifiers());
  // The browsing keys travel on to the owner (which also sees them first); the list's own
  // handling of them would type-ahead on the blank or fire activation.
  // The list's copy key would put the item's name over the page that Ctrl+Insert just copied.
  // Page Up and Page Down turn the picture's pages (the window does that), not the list's.
  if (key == Qt::Key_Backspace || key == Qt::Key_Space || key == Qt::Key_Return ||
      key == Qt::Key_Enter || key == Qt::Key_Left || key == Qt::Key_Right ||
      key == Qt::Key_PageUp || key == Qt::Key_PageDown || event->matches(QKeySequence::Copy)) {
    // An ignored key event goes on to the parent widget, and returning here keeps QListView from
    // acting on it as well.
    event->ignore();
    return;
  }
  QListView::keyPressEvent(event);
}

void TCorvelPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class goes first, since CorvelPanelDblClick may replace the whole model under the row
  // that was clicked.
  QListView::mouseDoubleClickEvent(event);
  CorvelPanelDblClick();
}

}  // namespace kestel::ui
