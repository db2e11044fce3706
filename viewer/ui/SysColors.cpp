/*
 * Converts between the viewer's 32-bit colour values and QColor, and supplies a colour dialog that
 * remembers its last accepted choice. A value is either a plain 0x00BBGGRR colour or, with the top
 * bit set, the number of a system colour, which is looked up in the application's palette. The way
 * back from QColor yields plain colours only.
 */
#include "SysColors.h"

#include <QApplication>
#include <QPalette>
#include "host/picture/colour.h"

namespace kestel::ui {

namespace {

// The group is needed beside the role: window text and grey text share WindowText and differ only
// in Active against Disabled.
struct RoleOf {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// Windows system colour numbers 0..30 against the nearest role of a Qt palette.
RoleOf roleOf(int n) {
  using P = QPalette;
  switch (n) {
    case 0: return {P::Active, P::Mid};                // scroll bar
    case 1: return {P::Active, P::Dark};               // desktop
    case 2: case 27: return {P::Active, P::Highlight};  // active caption
    case 3: case 28: return {P::Inactive, P::Mid};    // inactive caption
    case 4: case 30: return {P::Active, P::Window};    // menu, menu bar
    case 5: return {P::Active, P::Base};               // window background
    case 6: return {P::Active, P::Shadow};             // window frame
    case 7: case 8: return {P::Active, P::WindowText};  // menu text, window text
    case 9: return {P::Active, P::HighlightedText};   // caption text
    case 10: case 11: return {P::Active, P::Window};   // borders
    case 12: return {P::Active, P::Dark};              // application workspace
    case 13: case 29: return {P::Active, P::Highlight};
    case 14: return {P::Active, P::HighlightedText};
    case 15: return {P::Active, P::Button};
    case 16: return {P::Active, P::Dark};              // button shadow
    case 17: return {P::Disabled, P::WindowText};      // grey text
    case 18: return {P::Active, P::ButtonText};
    case 19: return {P::Inactive, P::WindowText};
    case 20: return {P::Active, P::Light};             // button highlight
    case 21: return {P::Active, P::Shadow};
    case 22: return {P::Active, P::Midlight};
    case 23: return {P::Active, P::ToolTipText};
    case 24: return {P::Active, P::ToolTipBase};
    case 26: return {P::Active, P::Link};              // hot-tracked item
    // Number 25 and those above 30 have no case and take the window colour.
    default: return {P::Active, P::Window};
  }
}

}  // namespace

bool isSystemColor(int32_t value) { return (uint32_t(value) & 0x80000000u) != 0; }

QColor toQColor(int32_t value) {
  const uint32_t v = uint32_t(value);
  if (isSystemColor(value)) {
    // The low byte is the number: 0x8000000C gives 12, the active Dark colour. The palette is
    // asked at every call, so the same value can give another colour after the palette changes.
    RoleOf r = roleOf(int(v & 0xFFu));
    return QApplication::palette().color(r.group, r.role);
  }
  return QColor(red_of(v), green_of(v), blue_of(v));
}

int32_t fromQColor(const QColor& color) {
  // Colours held in another model, such as HSV, are turned into RGB first. Alpha is dropped and
  // the top byte stays 0, so the result is never taken for a system colour: red 255, green 128,
  // blue 0 gives 0x000080FF.
  QColor c = color.toRgb();
  return int32_t(uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16);
}

TColorDialog::TColorDialog(QWidget* parent) : QColorDialog(Qt::black, parent), chosen_(Qt::black) {
  setObjectName("ColorDialog");
  setOption(QColorDialog::DontUseNativeDialog);
}

// OK, Cancel and Escape all end here. Browsing moves currentColor even when the dialog is then
// cancelled, so a cancel puts the last accepted colour back: accept red, reopen, pick blue,
// cancel, and it next opens on red.
void TColorDialog::done(int result) {
  if (result == QDialog::Accepted) chosen_ = currentColor();
  QColorDialog::done(result);
  if (result != QDialog::Accepted) setCurrentColor(chosen_);
}

}  // namespace kestel::ui
