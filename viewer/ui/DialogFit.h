// Dialogs are laid out in pixels for an 8-point font of 13-pixel lines. With another font the
// captions would be cut, so each dialog's whole geometry is scaled by one factor, just enough
// for every caption to fit its control: the arrangement, order and proportions stay.
#pragma once

class QMessageBox;
class QWidget;

namespace kestel::ui {

// Scales dialog (its size and every child placed by position) to its font. Children placed
// after this call are not scaled: call it once the dialog is complete.
void fitToFont(QWidget* dialog);

// Widens a message box so that its title is not cut in the title bar (a short text would make
// the box narrower than its caption).
void fitTitle(QMessageBox& box);

}  // namespace kestel::ui
