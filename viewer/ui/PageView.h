// The control that shows the current page: paints a QImage laid over the renderer's bitmap
// (no copy), or, when transparency is on, over a copy whose background pixels have alpha 0 so
// that the scroll box's colour shows through them.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace kestel {
struct PageBitmap;
}

namespace kestel::ui {

// A QImage over the bitmap's rows; valid while the bitmap lives and is not changed.
QImage wrapBitmap(const PageBitmap& bitmap);
// The colour depth a caption reports for an image.
int imageDepth(const QImage& image);

class TPageView : public QWidget {
  Q_OBJECT
 public:
  explicit TPageView(QWidget* parent = nullptr);

  // Shows image; with transparent set, pixels of background colour (0x00BBGGRR) let the
  // parent's colour through.
  void setImage(QImage image, bool transparent, uint32_t background);
  // The picture as rendered, transparent pixels in the background fill (what is copied and
  // what the inspector reads).
  const QImage& image() const { return source_; }
  // Lets go of the image (and the pixels it may lie over) without resizing: the view is about
  // to get another image or to be destroyed, before anything paints it.
  void release();
  bool isTransparent() const { return transparent_; }
  // The colour of a pixel as 0x00BBGGRR; the point must lie inside the image.
  uint32_t pixelValue(int x, int y) const;

  // Each bitmap pixel is shown as a block of scale x scale (nearest neighbour, scaled while
  // painting: no scaled copy is made).
  void setScale(double scale);
  double scale() const { return scale_; }
  // The image drawn at offset on a canvas of canvas pixels (both in bitmap pixels); an empty
  // canvas is the image's own size.
  void setPlacement(QPoint offset, QSize canvas);
  // The bitmap pixel under a point of the view, none outside the image.
  std::optional<QPoint> pixelAt(QPoint point) const;

 signals:
  void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage source_;
  QImage image_;  // what is painted: source_, or a copy with clear background pixels
  bool transparent_ = false;
  double scale_ = 1.0;
  QPoint offset_;
  QSize canvas_;
  void updateSize();
};

}  // namespace kestel::ui
