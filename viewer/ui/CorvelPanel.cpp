#include "CorvelPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "platform/dir.h"

namespace kestel::ui {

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
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    int c = QString::compare(a.key, b.key, Qt::CaseSensitive);
    return c != 0 ? c < 0 : a.name < b.name;
  });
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
    focus.QStyleOption::operator=(option);
    focus.backgroundColor = selected ? pal.highlight().color() : pal.base().color();
    panel_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, panel_);
  }
}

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
  ReadFileNames();
}

void TCorvelPanel::SetShowGlyphs(bool value) {
  if (value == showGlyphs_) return;
  showGlyphs_ = value;
  viewport()->update();
}

const QIcon& TCorvelPanel::iconOf(ItemKind kind) const {
  switch (kind) {
    case ItemKind::Folder: return folderIcon_;
    case ItemKind::Parent: return parentIcon_;
    case ItemKind::File: break;
  }
  return fileIcon_;
}

void TCorvelPanel::ReadFileNames() {
  std::vector<DirEntry> entries;
  std::vector<CorvelModel::Item> items;
  if (list_directory(".", entries)) {
    items.reserve(entries.size());
    for (DirEntry& e : entries) {
      if (e.name == ".") continue;
      ItemKind kind = e.name == ".."      ? ItemKind::Parent
                      : e.is_directory    ? ItemKind::Folder
                                          : ItemKind::File;
      QString text = QString::fromUtf8(e.name.data(), qsizetype(e.name.size()));
      items.push_back({std::move(text), QString(), std::move(e.name), kind});
    }
  }
  model_.replace(std::move(items));
}

void TCorvelPanel::Directory(const std::string& path) { enter(path); }

void TCorvelPanel::enter(const std::string& name) {
  set_current_directory(name);  // a failed change re-lists the unchanged directory
  ReadFileNames();
  setItemIndex(0);
}

int TCorvelPanel::itemIndex() const {
  QModelIndex current = selectionModel()->currentIndex();
  if (!current.isValid() || !selectionModel()->isSelected(current)) return -1;
  return current.row();
}

void TCorvelPanel::setItemIndex(int row) {
  if (row < 0 || row >= model_.size()) {
    selectionModel()->clear();
    return;
  }
  QModelIndex index = model_.index(row);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

void TCorvelPanel::openIfFile() {
  const int row = itemIndex();
  if (row >= 0 && model_.at(row).kind == ItemKind::File) emit openFileRequested(model_.at(row).name);
}

void TCorvelPanel::CorvelPanelKeyDown(int key, Qt::KeyboardModifiers shift) {
  const bool ctrl = shift & Qt::ControlModifier;
  const int row = itemIndex();
  switch (key) {
    case Qt::Key_Backspace:
      if (ctrl || row < 0) return;
      if (row != 0) setItemIndex(row - 1);
      openIfFile();
      return;
    case Qt::Key_Space:
      if (ctrl || model_.size() == 0) return;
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
  if (item.kind == ItemKind::File) {
    emit openFileRequested(item.name);
  } else {
    std::string name = item.name;  // the model is replaced while entering
    enter(name);
  }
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
    event->ignore();
    return;
  }
  QListView::keyPressEvent(event);
}

void TCorvelPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  CorvelPanelDblClick();
}

}  // namespace kestel::ui
