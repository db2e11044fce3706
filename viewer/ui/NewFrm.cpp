/*
 * Wires the dialog's OK and Cancel buttons, which both end it as accepted, so the result code does
 * not tell them apart.
 */
#include "NewFrm.h"

#include <QKeyEvent>

#include "DialogFit.h"
#include "ui_NewFrm.h"

namespace kestel::ui {

TNewForm::TNewForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TNewForm>()) {
  ui_->setupUi(this);
  connect(ui_->OkBtn, &QPushButton::clicked, this, &TNewForm::OkBtnClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &TNewForm::CancelBtnClick);
  fitToFont(this);
}

TNewForm::~TNewForm() = default;

void TNewForm::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer Escape with reject(); accepting the key here stops that.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kestel::ui
