#include "SightCursor.h"

#include <QImage>

namespace kestel::ui {

SightBitmaps sightBitmaps() {
  QImage bits(kSightSize, kSightSize, QImage::Format_MonoLSB);
  QImage mask(kSightSize, kSightSize, QImage::Format_MonoLSB);
  // QBitmap takes black as the set bit.
  for (QImage* im : {&bits, &mask}) {
    im->setColorCount(2);
    im->setColor(0, qRgb(255, 255, 255));
    im->setColor(1, qRgb(0, 0, 0));
    im->fill(0);
  }
  // X11 cursors cannot invert the screen, so each line is black with a white line beside it:
  // one of the two shows on any background.
  for (int i = 5; i <= 25; ++i) {
    for (int side : {kSightHotSpot, kSightHotSpot + 1}) {
      mask.setPixel(side, i, 1);
      mask.setPixel(i, side, 1);
    }
    bits.setPixel(kSightHotSpot, i, 1);
    bits.setPixel(i, kSightHotSpot, 1);
  }
  return {QBitmap::fromImage(bits), QBitmap::fromImage(mask)};
}

QCursor sightCursor() {
  SightBitmaps b = sightBitmaps();
  return QCursor(b.bitmap, b.mask, kSightHotSpot, kSightHotSpot);
}

}  // namespace kestel::ui
