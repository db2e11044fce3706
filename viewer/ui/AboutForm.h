// The About box: name, version, date and two contact addresses in borderless edit fields.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutFrm;
}

namespace kestel::ui {

class TAboutFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutFrm(QWidget* parent = nullptr);
  ~TAboutFrm() override;

  Ui::TAboutFrm& ui() { return *ui_; }
  void Button1Click() { accept(); }

 private:
  std::unique_ptr<Ui::TAboutFrm> ui_;
};

}  // namespace kestel::ui
