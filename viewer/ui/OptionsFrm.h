// The Properties dialog. Its controls are the store of the five user options for the whole
// run: the main window fills them at start, reads them while it works and writes them at exit,
// through options() and setOptions() only.
#pragma once

#include <QColorDialog>
#include <QDialog>

#include <cstdint>
#include <memory>

#include "Settings.h"

namespace Ui {
class TOptionsForm;
}

namespace kestel::ui {

class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOptionsForm(QWidget* parent = nullptr);
  ~TOptionsForm() override;

  ViewerOptions options() const;
  void setOptions(const ViewerOptions& options);
  // Transparency can only be asked for a picture with a key colour.
  void setPictureHasKey(bool hasKey);

  // ColorPanel's colour: 0x00BBGGRR or a system colour reference.
  int32_t colorValue() const { return color_; }
  void setColorValue(int32_t value);

  bool transparent() const;
  bool replaceTranspColor() const;
  bool delKey() const;
  bool startPixIndex() const;

  // The chooser of CangeColorBtn; kept so that it reopens on the colour last chosen in it.
  QColorDialog& colorDialog() { return *colorDialog_; }

  void FormShow();
  void OKBtnClick();
  void ApplyBtnClick() {}
  void CancelBtnClick();
  void CangeColorBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Escape is Cancel
  void closeEvent(QCloseEvent* event) override;  // the title bar's close keeps every change

 private:
  std::unique_ptr<Ui::TOptionsForm> ui_;
  QColorDialog* colorDialog_;
  int32_t color_;
  int32_t savedColor_;
  bool savedTransparent_ = false;
  bool savedReplace_ = false;
};

}  // namespace kestel::ui
