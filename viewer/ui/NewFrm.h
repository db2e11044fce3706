// The New picture dialog: a format list that stays empty and three buttons; it creates nothing.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TNewForm;
}

namespace kestel::ui {

class TNewForm : public QDialog {
  Q_OBJECT
 public:
  explicit TNewForm(QWidget* parent = nullptr);
  ~TNewForm() override;

  Ui::TNewForm& ui() { return *ui_; }
  void OkBtnClick() { accept(); }
  void CancelBtnClick() { accept(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Escape does not close this one

 private:
  std::unique_ptr<Ui::TNewForm> ui_;
};

}  // namespace kestel::ui
