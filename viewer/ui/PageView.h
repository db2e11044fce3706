// The control that shows the current page: paints a QImage laid over the renderer's bitmap
// (no copy), or, when transparency is on, over a copy whose background pixels have alpha 0 so
// that the scroll box's colour shows through them.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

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
  const QImage& image() const { return image_; }
  bool isTransparent() const { return transparent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  bool transparent_ = false;
};

}  // namespace kestel::ui
