// The list of the current working directory beside the picture: folders, "..", and files in one
// case-insensitive order, drawn with an icon per kind. Archives an archive module reads are
// walked into like folders, their members listed with the folders their names make. Browsing
// keys open files and members as they are reached; the panel knows nothing about pictures and
// asks its owner through openFileRequested and openMemberRequested.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <vector>

#include "host/archive/browse.h"

namespace kestel::ui {

// Archive: a file an archive module reads; Member, MemberFolder: what lies inside one.
enum class ItemKind : uint8_t { File, Folder, Parent, Archive, Member, MemberFolder };

class CorvelModel : public QAbstractListModel {
  Q_OBJECT
 public:
  struct Item {
    QString text;
    QString key;       // case-folded text, the sort key
    std::string name;  // the bytes the system returned, used for opening and entering
    ItemKind kind;
    int32_t member = -1;  // Member: its index in the archive's list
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
  // Inside an archive, leaves it first.
  void Directory(const std::string& path);

  // The archive modules the list walks into archives with; none: archives are files.
  void setArchiveModules(const archive::ArchiveModules* modules) { modules_ = modules; }
  // Walks into the archive at name (relative to the current directory or absolute): its top
  // folder listed, the first item selected. False, with error saying why, when no module reads
  // it; the list then stays as it was.
  bool EnterArchive(const std::string& name, std::string& error);
  // Whether the file at path is an archive the modules read: by its name first, so that a large
  // folder costs a look only at the files that may be archives.
  bool IsArchive(const std::string& path) const;
  // Reads the archive walked into again (it was written), staying in the folder shown when it
  // is still there; false with error when it can no longer be read (the list then leaves it).
  bool ReloadArchive(std::string& error);
  // The archive walked into, or null; the folder inside it shown ("" the top).
  const archive::BrowsedArchive* archive() const { return archive_.get(); }
  // The same, shared: a member shown from it keeps its mapping after the list moves on.
  std::shared_ptr<const archive::BrowsedArchive> sharedArchive() const { return archive_; }
  const std::string& archiveFolder() const { return folder_; }
  // The archive's name as the list showed it, and a member's path as the caption shows it:
  // "demo.wad/WALK.SPR".
  const std::string& archiveName() const { return archiveName_; }
  std::string memberDisplayName(int32_t member) const;
  // Selects the entry of that name (a file of the folder shown), or the member, showing its
  // folder first; false when there is none.
  bool SelectName(const std::string& name);
  bool SelectMember(int32_t member);
  // The members of the selection: the selected member, or every member below a selected folder
  // of the archive.
  std::vector<int32_t> selectedMembers() const;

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
  // A member of the archive walked into was chosen.
  void openMemberRequested(int32_t member);
  // An archive could not be walked into: the message for the user.
  void archiveFailed(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void openIfFile();
  void enter(const std::string& name);
  void enterItem(const CorvelModel::Item& item);
  void leaveArchive();

  CorvelModel model_;
  CorvelDelegate delegate_;
  bool showGlyphs_ = false;
  std::string fileMask_ = "*.*";  // every entry: the search is never narrowed
  QIcon fileIcon_, folderIcon_, parentIcon_, archiveIcon_;
  const archive::ArchiveModules* modules_ = nullptr;
  std::shared_ptr<archive::BrowsedArchive> archive_;
  std::string archiveName_;  // as the folder's list named it
  std::string folder_;       // inside the archive
};

}  // namespace kestel::ui
