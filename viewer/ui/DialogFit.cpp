#include "DialogFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestel::ui {

namespace {

QString shown(QString text) {
  // "&" marks a mnemonic and takes no room; "&&" is one ampersand.
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace('\x01', '&');
  return text;
}

// The width and height a control's caption needs, 0 x 0 for none.
QSize needed(const QWidget* w) {
  const QFontMetrics fm = w->fontMetrics();
  const QStyle* st = w->style();
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || label->pixmap().isNull() == false) return {};
    return {fm.horizontalAdvance(shown(label->text())), fm.height()};
  }
  if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    auto* b = static_cast<const QAbstractButton*>(w);
    const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
    const int indicator =
        st->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, w);
    const int spacing = st->pixelMetric(
        check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
    return {indicator + spacing + fm.horizontalAdvance(shown(b->text())) + 2, fm.height()};
  }
  if (auto* b = qobject_cast<const QPushButton*>(w)) {
    if (b->text().isEmpty()) return {};
    const int margin = st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    return {fm.horizontalAdvance(shown(b->text())) + 2 * margin, fm.height() + 4};
  }
  if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    if (g->title().isEmpty()) return {};
    return {fm.horizontalAdvance(shown(g->title())) + 16, 0};
  }
  if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    if (e->text().isEmpty()) return {};  // fields filled later hold what they are given
    return {fm.horizontalAdvance(e->text()) + 8, fm.height() + 2};
  }
  return {};
}

// Children placed by position: those of a parent without a layout, other than a tab widget's
// pages (the tab widget places them).
void placedChildren(QWidget* parent, std::vector<QWidget*>& out) {
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    if (!parent->layout() && !qobject_cast<QStackedWidget*>(parent)) out.push_back(w);
    placedChildren(w, out);
  }
}

int scaled(int v, double s) { return int(std::lround(v * s)); }

}  // namespace

void fitToFont(QWidget* dialog) {
  std::vector<QWidget*> children;
  placedChildren(dialog, children);
  double s = 1.0;
  for (QWidget* w : children) {
    const QSize need = needed(w);
    if (need.width() > 0 && w->width() > 0) s = std::max(s, double(need.width()) / w->width());
    if (need.height() > 0 && w->height() > 0) s = std::max(s, double(need.height()) / w->height());
  }
  if (s <= 1.0) return;
  s = std::ceil(s * 64.0) / 64.0;  // a little over, so that rounding cannot cut a pixel
  for (QWidget* w : children) {
    const QRect r = w->geometry();
    const int x = scaled(r.x(), s), y = scaled(r.y(), s);
    const QRect to(x, y, scaled(r.x() + r.width(), s) - x, scaled(r.y() + r.height(), s) - y);
    if (w->minimumSize() == w->maximumSize()) w->setFixedSize(to.size());
    w->setGeometry(to);
  }
  const QSize size(scaled(dialog->width(), s), scaled(dialog->height(), s));
  if (dialog->minimumSize().width() > 0) dialog->setMinimumSize(size);
  if (dialog->maximumSize().width() < QWIDGETSIZE_MAX) dialog->setMaximumSize(size);
  dialog->resize(size);
}

void fitTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // The title bar's font is the window manager's: the application's stands in for it, with
  // room for the icon and the buttons beside the caption.
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 120;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace kestel::ui
