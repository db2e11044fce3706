/*
 * Collects the index, key colour and displacement for a pasted bitmap. Showing the dialog loads
 * index and displacement from the current page, while the colour fields keep their text until the
 * chooser or a pick in the main window writes them through setColor. Both buttons hide the dialog,
 * then call the main window: OK to insert the page, Cancel to show the document's own page again.
 */
#include "InsForm.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>

#include "MainFrm.h"
#include "DialogFit.h"
#include "SysColors.h"
#include "ui_InsForm.h"
#include "host/picture/colour.h"

namespace kestel::ui {

std::optional<int32_t> parseWholeNumber(const QString& text) {
  // Strictly a sign and ASCII digits: QString::toInt would also take blanks around the number.
  qsizetype i = 0;
  const bool negative = !text.isEmpty() && text[0] == u'-';
  if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) ++i;
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // Tested after each digit, so a long text cannot overflow the 64-bit value. The limit is one
    // above INT32_MAX to let -2147483648 through; +2147483648 passes here and is refused once the
    // sign is settled.
    if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return int32_t(value);
}

TUpDown::TUpDown(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy) {
  setObjectName("IndexUD");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int delta : {1, -1}) {
    auto* button = new QToolButton(this);
    button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setFixedSize(15, 10);
    layout->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, delta] { step(delta); });
  }
}

void TUpDown::step(int delta) {
  // The arrows start from what the field shows, like the system control with a buddy.
  const int lo = std::min<int>(0, bound_), hi = std::max<int>(0, bound_);
  // With a bound of 5, a field showing 9 counts as 5: up leaves 5, down gives 4. Text that is no
  // whole number counts as 0.
  const int current = std::clamp(parseWholeNumber(buddy_->text()).value_or(0), lo, hi);
  buddy_->setText(QString::number(std::clamp(current + delta, lo, hi)));
}

TInsertForm::TInsertForm(TMainForm* main)
    : QDialog(main, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowStaysOnTopHint),
      main_(main),
      ui_(std::make_unique<Ui::TInsertForm>()) {
  ui_->setupUi(this);
  setModal(false);
  indexUD_ = new TUpDown(ui_->Index, this);
  indexUD_->setGeometry(49, 168, 15, 21);
  // Enter in any field confirms, as in every dialog.
  ui_->OkBtn->setDefault(true);
  connect(ui_->OkBtn, &QPushButton::clicked, this, &TInsertForm::OkBtnClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &TInsertForm::CancelBtnClick);
  connect(ui_->ColorBtn, &QToolButton::clicked, this, &TInsertForm::ColorBtnClick);
  // Comes last because the arrows placed in pixels above have to be scaled together with the Index
  // field.
  fitToFont(this);
}

TInsertForm::~TInsertForm() = default;

void TInsertForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TInsertForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // QDialog answers Escape with reject(), which would hide the dialog without Cancel's ShowPage
    // and leave the pasted bitmap in the main window.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TInsertForm::closeEvent(QCloseEvent* event) {
  if (event->spontaneous()) event->ignore();  // no close box: OK or Cancel hide it
}

void TInsertForm::FormShow() {
  const TKestelPic& doc = main_->document();
  ui_->Index->setText(QString::number(doc.CurrentPage));
  // The page count itself is within the bound, one past the last page's index: with 3 pages the
  // arrows run from 0 to 3.
  indexUD_->setBound(doc.pictureInfo.PageCount > 0 ? doc.pictureInfo.PageCount : 0);
  ui_->DispX->setText(QString::number(doc.pageInfo.DispX));
  ui_->DispY->setText(QString::number(doc.pageInfo.DispY));
}

void TInsertForm::OkBtnClick() {
  // Hidden first, because the main window's caption describes the pasted bitmap while this dialog
  // is visible.
  hide();
  std::array<int32_t, 6> values{};
  const std::array<QLineEdit*, 6> fields = {ui_->Index, ui_->Red, ui_->Green,
                                            ui_->Blue, ui_->DispX, ui_->DispY};
  // The first text that is no whole number stops the reading: it and the rest stay 0.
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::optional<int32_t> v = parseWholeNumber(fields[i]->text());
    // Index 2, red 255 and an empty green give 2, 255, 0, 0, 0, 0, whatever blue and the
    // displacement hold.
    if (!v) break;
    values[i] = *v;
  }
  main_->InsertPage(values[0], values[1], values[2], values[3], values[4], values[5]);
}

void TInsertForm::CancelBtnClick() {
  hide();
  main_->ShowPage();
}

void TInsertForm::ColorBtnClick() {
  QColorDialog& chooser = main_->colorDialog();
  // This dialog stays on top of every window: its chooser has to as well, or it opens beneath.
  chooser.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (chooser.exec() != QDialog::Accepted) return;
  const uint32_t value = uint32_t(fromQColor(chooser.selectedColor()));
  setColor(red_of(value), green_of(value), blue_of(value));
}

void TInsertForm::setColor(int red, int green, int blue) {
  ui_->Red->setText(QString::number(red));
  ui_->Green->setText(QString::number(green));
  ui_->Blue->setText(QString::number(blue));
}

}  // namespace kestel::ui
