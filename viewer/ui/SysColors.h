// Colour values as the settings file stores them: 0x00BBGGRR, or 0x80000000 + n for the system
// colour number n, which maps to a palette role of the running style.
#pragma once

#include <QColor>
#include <QColorDialog>
#include <cstdint>

namespace kestel::ui {

constexpr int32_t kSystemColorFlag = int32_t(0x80000000u);
constexpr int32_t kAppWorkspaceColor = kSystemColorFlag | 12;

bool isSystemColor(int32_t value);
QColor toQColor(int32_t value);
// The explicit 0x00BBGGRR value of a colour (alpha dropped).
int32_t fromQColor(const QColor& color);

// A colour chooser that opens on the colour last confirmed in it (black at first), not on one
// only browsed in a run that was cancelled.
class TColorDialog : public QColorDialog {
 public:
  explicit TColorDialog(QWidget* parent);
  void done(int result) override;

 private:
  QColor chosen_;
};

}  // namespace kestel::ui
