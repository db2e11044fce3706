/*
 * Sets up the form, gives both address fields the window's background, and fits the dialog to its
 * font last, once the controls exist.
 */
#include "AboutForm.h"

#include "DialogFit.h"
#include "ui_AboutForm.h"

namespace kestel::ui {

TAboutFrm::TAboutFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TAboutFrm>()) {
  ui_->setupUi(this);
  // The addresses read as plain text on the dialog's face.
  for (QWidget* edit : {static_cast<QWidget*>(ui_->Edit1), static_cast<QWidget*>(ui_->Edit2)}) {
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    edit->setPalette(pal);
  }
  connect(ui_->Button1, &QPushButton::clicked, this, &TAboutFrm::Button1Click);
  fitToFont(this);
}

// Defined here because unique_ptr can only destroy the form where its full type is known.
TAboutFrm::~TAboutFrm() = default;

}  // namespace kestel::ui
