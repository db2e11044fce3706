/*
 * Copies the open picture's records into the dialog's fields each time the dialog is shown, so
 * reopening it tells the page and format current at that moment. The picture is borrowed through
 * setDocument, not owned; without one the fields are left as they are.
 */
#include "InfoForm.h"

#include <cstring>

#include "DialogFit.h"
#include "ui_InfoForm.h"
#include "host/picture/kestelpic.h"

namespace kestel::ui {

namespace {

// A fixed text field of a plug-in record, in the texts' local encoding.
QString fixedText(const char* text, size_t size) { return QString::fromLocal8Bit(text_field(text, size)); }

}  // namespace

TInfoFrm::TInfoFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TInfoFrm>()) {
  ui_->setupUi(this);
  connect(ui_->Button1, &QPushButton::clicked, this, &TInfoFrm::Button1Click);
  fitToFont(this);
}

// Defined here, where ui_InfoForm.h makes Ui::TInfoFrm complete: the class header only declares
// it, and unique_ptr cannot delete an incomplete type.
TInfoFrm::~TInfoFrm() = default;

void TInfoFrm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TInfoFrm::FormShow() {
  if (!document_) return;
  const TKestelPic& doc = *document_;
  // Without pages the page number and size are blanked, so that nothing stays from a picture
  // described earlier.
  if (doc.pictureInfo.PageCount != 0) {
    ui_->Page->setText(QString::number(doc.CurrentPage));
    ui_->Width->setText(QString::number(doc.pageInfo.Width));
    ui_->Height->setText(QString::number(doc.pageInfo.Height));
  } else {
    ui_->Page->clear();
    ui_->Width->clear();
    ui_->Height->clear();
  }
  ui_->FileName->setText(QString::fromStdString(doc.DisplayName));
  ui_->FormatName->setText(fixedText(doc.formatInfo.FormatName, sizeof doc.formatInfo.FormatName));
  ui_->TypeName->setText(fixedText(doc.formatInfo.TypeName, sizeof doc.formatInfo.TypeName));
  ui_->Pages->setText(QString::number(doc.pictureInfo.PageCount));
  ui_->FileSize->setText(QString::number(doc.image().length));
  ui_->Depth->setText(QString::number(doc.pictureInfo.Bits));
  ui_->DispX->setText(QString::number(doc.pageInfo.DispX));
  ui_->DispY->setText(QString::number(doc.pageInfo.DispY));
}

}  // namespace kestel::ui
