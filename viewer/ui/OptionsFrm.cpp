/*
 * Keeps the user options in the dialog's check boxes and in color_, so a change counts as soon as
 * it is made and options() reads it at once. Showing the dialog takes a snapshot of the colour and
 * the two transparency boxes, and Cancel puts that snapshot back. OK and the title bar's close
 * leave the controls as they stand.
 */
#include "OptionsFrm.h"

#include <QCloseEvent>

#include "DialogFit.h"
#include "SysColors.h"
#include "ui_OptionsFrm.h"

namespace kestel::ui {

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      ui_(std::make_unique<Ui::TOptionsForm>()),
      colorDialog_(new TColorDialog(this)),
      color_(kAppWorkspaceColor),
      savedColor_(kAppWorkspaceColor) {
  ui_->setupUi(this);
  // Must follow setupUi(), which creates the ColorPanel that is painted here.
  setColorValue(kAppWorkspaceColor);
  connect(ui_->OKBtn, &QPushButton::clicked, this, &TOptionsForm::OKBtnClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &TOptionsForm::CancelBtnClick);
  connect(ui_->ApplyBtn, &QPushButton::clicked, this, &TOptionsForm::ApplyBtnClick);
  connect(ui_->CangeColorBtn, &QPushButton::clicked, this, &TOptionsForm::CangeColorBtnClick);
  fitToFont(this);
}

TOptionsForm::~TOptionsForm() = default;

// color_ keeps the value as given, so a system colour reference survives a round trip through
// options(); only the panel gets the converted colour.
void TOptionsForm::setColorValue(int32_t value) {
  color_ = value;
  QPalette pal = ui_->ColorPanel->palette();
  pal.setColor(QPalette::Window, toQColor(value));
  ui_->ColorPanel->setPalette(pal);
}

ViewerOptions TOptionsForm::options() const {
  ViewerOptions o;
  o.transparent = transparent();
  o.replaceTranspColor = replaceTranspColor();
  o.transparentColor = color_;
  o.delKey = delKey();
  o.startPixIndex = startPixIndex();
  return o;
}

void TOptionsForm::setOptions(const ViewerOptions& o) {
  ui_->Transparent->setChecked(o.transparent);
  ui_->ReplaceTranspColor->setChecked(o.replaceTranspColor);
  setColorValue(o.transparentColor);
  ui_->DelKey->setChecked(o.delKey);
  ui_->StartPixIndex->setChecked(o.startPixIndex);
}

void TOptionsForm::setPictureHasKey(bool hasKey) {
  ui_->Transparent->setEnabled(hasKey);
  ui_->ReplaceTranspColor->setEnabled(true);  // nothing disables it
}

bool TOptionsForm::transparent() const { return ui_->Transparent->isChecked(); }
bool TOptionsForm::replaceTranspColor() const { return ui_->ReplaceTranspColor->isChecked(); }
bool TOptionsForm::delKey() const { return ui_->DelKey->isChecked(); }
bool TOptionsForm::startPixIndex() const { return ui_->StartPixIndex->isChecked(); }

void TOptionsForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TOptionsForm::FormShow() {
  savedColor_ = color_;
  savedTransparent_ = transparent();
  savedReplace_ = replaceTranspColor();
}

void TOptionsForm::OKBtnClick() {
  ApplyBtnClick();
  accept();
}

void TOptionsForm::CancelBtnClick() {
  ui_->Transparent->setChecked(savedTransparent_);
  ui_->ReplaceTranspColor->setChecked(savedReplace_);
  setColorValue(savedColor_);
  QDialog::reject();
}

// QDialog turns Escape into this virtual call. CancelBtnClick() ends with the qualified
// QDialog::reject(), which keeps the two from calling each other forever.
void TOptionsForm::reject() { CancelBtnClick(); }

// QDialog's own handler would call reject() and so restore the snapshot; ending with Accepted
// avoids that.
void TOptionsForm::closeEvent(QCloseEvent* event) {
  if (isVisible()) done(QDialog::Accepted);
  event->accept();
}

void TOptionsForm::CangeColorBtnClick() {
  if (colorDialog_->exec() == QDialog::Accepted) setColorValue(fromQColor(colorDialog_->selectedColor()));
}

}  // namespace kestel::ui
