// The list of the current working directory beside the picture: folders, "..", and files in one
// case-insensitive order, drawn with an icon per kind. Browsing keys open files as they are
// reached; the panel knows nothing about pictures and asks its owner through openFileRequested.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

namespace kestel::ui {

enum class ItemKind : uint8_t { File, Folder, Parent };

class CorvelModel : public QAbstractListModel {
  Q_OBJECT
 public:
  struct Item {
    QString text;
    QString key;       // case-folded text, the sort key
    std::string name;  // the bytes the system returned, used for opening and entering
    ItemKind kind;
  };

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void replace(std::vector<Item> items);  // sorts, then resets the view
  const Item& at(int row) const { return items_[size_t(row)]; }
  int size() const { return int(items_.size()); }

 private:
  std::vector<Item> items_;
};

class TCorvelPanel;

class CorvelDelegate : public QStyledItemDelegate {
 public:
  explicit CorvelDelegate(TCorvelPanel* panel);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TCorvelPanel* panel_;
};

class TCorvelPanel : public QListView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 16;
  static constexpr int kIconSize = 16;
  static constexpr int kTextOffset = 2;
  static constexpr int kGlyphTextOffset = 2 * 2 + kIconSize;

  explicit TCorvelPanel(QWidget* owner = nullptr);

  bool ShowGlyphs() const { return showGlyphs_; }
  void SetShowGlyphs(bool value);

  void ReadFileNames();
  void Update() { ReadFileNames(); }
  // Makes path the current directory (a failure is ignored), re-reads it, selects the first item.
  void Directory(const std::string& path);

  int count() const { return model_.size(); }
  QString itemText(int row) const { return model_.at(row).text; }
  ItemKind itemKind(int row) const { return model_.at(row).kind; }
  int itemIndex() const;  // selected row, -1 when none
  void setItemIndex(int row);
  const QIcon& iconOf(ItemKind kind) const;

  void CorvelPanelKeyDown(int key, Qt::KeyboardModifiers shift);
  void CorvelPanelDblClick();

 signals:
  // A file item was chosen: its name relative to the current directory.
  void openFileRequested(const std::string& name);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void openIfFile();
  void enter(const std::string& name);

  CorvelModel model_;
  CorvelDelegate delegate_;
  bool showGlyphs_ = false;
  std::string fileMask_ = "*.*";  // every entry: the search is never narrowed
  QIcon fileIcon_, folderIcon_, parentIcon_;
};

}  // namespace kestel::ui
