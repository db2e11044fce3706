// The page view's cross-hair cursor: 32x32, hot spot (15,15), lines 21 pixels long crossing at
// the hot spot, black with white beside them so that they show on any background without
// inverting the screen (which X11 cannot do); the crossing pixel is black.
#pragma once

#include <QBitmap>
#include <QCursor>

namespace kestel::ui {

constexpr int kSightSize = 32;
constexpr int kSightHotSpot = 15;

// Qt's pair: bitmap 1 + mask 1 is black, 0 + 1 white, 0 + 0 transparent; 1 + 0 inverts, but
// only on Windows.
struct SightBitmaps {
  QBitmap bitmap;
  QBitmap mask;
};

SightBitmaps sightBitmaps();
QCursor sightCursor();

}  // namespace kestel::ui
