// The Image properties dialog: read-only fields describing the open picture and its page.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TInfoFrm;
}

namespace kestel {
class TKestelPic;
}

namespace kestel::ui {

class TInfoFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TInfoFrm(QWidget* parent = nullptr);
  ~TInfoFrm() override;

  Ui::TInfoFrm& ui() { return *ui_; }
  void setDocument(const TKestelPic* document) { document_ = document; }

  void FormShow();
  void Button1Click() { accept(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TInfoFrm> ui_;
  const TKestelPic* document_ = nullptr;
};

}  // namespace kestel::ui
