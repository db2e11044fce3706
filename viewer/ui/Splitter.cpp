#include "Splitter.h"

#include <QResizeEvent>

namespace kestel::ui {

namespace {

class ExactHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  // Skips the handle's own resize handling, which adds the wider grab margins and mask.
  void resizeEvent(QResizeEvent* event) override { QWidget::resizeEvent(event); }
};

}  // namespace

QSplitterHandle* TSplitter::createHandle() { return new ExactHandle(orientation(), this); }

}  // namespace kestel::ui
