// The page view's cross-hair cursor: 32x32, hot spot (15,15), lines drawn by inverting the
// screen with the crossing pixel black.
#pragma once

#include <QBitmap>
#include <QCursor>

namespace kestel::ui {

constexpr int kSightSize = 32;
constexpr int kSightHotSpot = 15;

// Qt's pair: bitmap 1 + mask 1 is black, bitmap 1 + mask 0 inverts, 0 + 0 is transparent.
struct SightBitmaps {
  QBitmap bitmap;
  QBitmap mask;
};

SightBitmaps sightBitmaps();
QCursor sightCursor();

}  // namespace kestel::ui
