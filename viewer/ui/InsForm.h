// The Insert page dialog: modeless and on top while a pasted bitmap is previewed in the main
// window; OK hands index, key colour and displacement to the main window's InsertPage.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLineEdit;
class QToolButton;

namespace Ui {
class TInsertForm;
}

namespace kestel::ui {

class TMainForm;

// A signed decimal whole number (an optional sign, then digits, nothing else) that fits 32 bits.
std::optional<int32_t> parseWholeNumber(const QString& text);

// Up and down arrows stepping the number in a buddy edit field within [0, bound], without
// wrapping. The bound is kept as a 16-bit number, as the control stores it.
class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QLineEdit* buddy, QWidget* parent);
  void setBound(int32_t bound) { bound_ = int16_t(bound); }
  int16_t bound() const { return bound_; }
  void step(int delta);

 private:
  QLineEdit* buddy_;
  int16_t bound_ = 0;
};

class TInsertForm : public QDialog {
  Q_OBJECT
 public:
  explicit TInsertForm(TMainForm* main);
  ~TInsertForm() override;

  Ui::TInsertForm& ui() { return *ui_; }
  TUpDown& indexUpDown() { return *indexUD_; }

  void FormShow();
  void OkBtnClick();
  void CancelBtnClick();
  void ColorBtnClick();
  // The pixel inspector's pick.
  void setColor(int red, int green, int blue);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // no Escape: only the two buttons hide it
  void closeEvent(QCloseEvent* event) override;

 private:
  TMainForm* main_;
  std::unique_ptr<Ui::TInsertForm> ui_;
  TUpDown* indexUD_;
};

}  // namespace kestel::ui
