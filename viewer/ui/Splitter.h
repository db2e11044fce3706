// The splitter between the file list and the page: a handle that takes exactly its own width.
// Qt widens a narrow handle's grab area over both neighbours, which would hide the page's first
// pixel column from the inspector.
#pragma once

#include <QSplitter>

namespace kestel::ui {

class TSplitter : public QSplitter {
  Q_OBJECT
 public:
  explicit TSplitter(QWidget* parent = nullptr) : QSplitter(parent) {}

 protected:
  QSplitterHandle* createHandle() override;
};

}  // namespace kestel::ui
