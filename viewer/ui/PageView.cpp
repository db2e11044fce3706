/*
 * Shows one page in a widget and turns points of the widget back into bitmap pixels. setImage
 * keeps two images: source_ for reading colours and image_ for painting, which differ only when
 * transparency is on. Painting, sizing and pixelAt share one mapping, view = (pixel + offset) *
 * scale, so a change to one of them must be made in all three. Mouse events go out as signals in
 * view coordinates.
 */
#include "PageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "host/picture/page_render.h"
#include "host/picture/colour.h"

namespace kestel::ui {

namespace {

QRgb rgbOf(uint32_t bgr) { return qRgb(red_of(bgr), green_of(bgr), blue_of(bgr)); }

}  // namespace

// A bitmap that is empty, or neither 8 nor 24 bits deep, gives a null image, which the view shows
// as size 0 and paints as nothing.
QImage wrapBitmap(const PageBitmap& bitmap) {
  if (bitmap.empty()) return {};
  if (bitmap.bits == 8) {
    QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.stride,
                 QImage::Format_Indexed8);
    QList<QRgb> table(KESTEL_PALETTE_ENTRIES);
    for (int i = 0; i < KESTEL_PALETTE_ENTRIES; ++i) {
      const PaletteEntry& e = bitmap.palette[size_t(i)];
      table[i] = qRgb(e.Red, e.Green, e.Blue);
    }
    image.setColorTable(table);
    return image;
  }
  if (bitmap.bits == 24)
    return QImage(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.stride,
                  QImage::Format_BGR888);
  return {};
}

int imageDepth(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_Indexed8: return 8;
    case QImage::Format_RGB16: return 16;
    case QImage::Format_BGR888:
    case QImage::Format_RGB888: return 24;
    default: return image.depth();
  }
}

TPageView::TPageView(QWidget* parent) : QWidget(parent) {
  setObjectName("PageView");
  // paintEvent may leave parts of the canvas and clear pixels untouched, so Qt has to fill the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(true);  // a move without buttons ends an inspection
}

// Reads source_, so a pixel painted clear still reports its background fill colour. For an indexed
// image pixel() goes through the colour table and gives a colour, not an index.
uint32_t TPageView::pixelValue(int x, int y) const {
  const QRgb c = source_.pixel(x, y);
  return uint32_t(qRed(c)) | uint32_t(qGreen(c)) << 8 | uint32_t(qBlue(c)) << 16;
}

void TPageView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit mouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TPageView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit mouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TPageView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit mouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

// A new image drops the old placement but keeps the scale, so setPlacement has to be called after
// this, not before. The key arrives as 0x00BBGGRR and is compared as a QRgb: 0x000080FF becomes
// 0xFFFF8000, and the masks leave the alpha byte out of the comparison.
void TPageView::setImage(QImage image, bool transparent, uint32_t background) {
  source_ = image;
  transparent_ = transparent && !image.isNull();
  if (transparent_) {
    const QRgb key = rgbOf(background);
    if (image.format() == QImage::Format_Indexed8) {
      // Every entry of the key's colour goes clear, as a bitmap's transparent colour does. A
      // second image over the same pixels carries that table: the page is not copied.
      QList<QRgb> table = image.colorTable();
      for (QRgb& c : table)
        if ((c & 0xFFFFFF) == (key & 0xFFFFFF)) c = 0;
      // This image does not own its pixels: source_ must keep them for as long as image_ is
      // painted. constBits() matters because source_ shares its data here, and bits() would detach
      // it into a copy.
      QImage clear(const_cast<uchar*>(source_.constBits()), source_.width(), source_.height(),
                   source_.bytesPerLine(), QImage::Format_Indexed8);
      clear.setColorTable(table);
      image = clear;
    } else {
      // The 24-bit format has no alpha to clear, so this branch does make a converted copy;
      // source_ keeps the original.
      image = image.convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
          if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
      }
    }
  }
  image_ = std::move(image);
  offset_ = QPoint();
  canvas_ = QSize();
  updateSize();
  update();
}

// pixelAt and paintEvent divide by the scale, so zero and negative values are refused.
void TPageView::setScale(double scale) {
  if (scale <= 0 || scale == scale_) return;
  scale_ = scale;
  updateSize();
  update();
}

void TPageView::setPlacement(QPoint offset, QSize canvas) {
  offset_ = offset;
  canvas_ = canvas;
  updateSize();
  update();
}

void TPageView::updateSize() {
  if (image_.isNull()) {
    setFixedSize(0, 0);
    return;
  }
  const QSize canvas = canvas_.isEmpty() ? image_.size() : canvas_;
  // Rounded up so that a partly covered last column or row stays visible: 101 pixels at 0.5 give
  // 51, not 50.
  setFixedSize(int(std::ceil(canvas.width() * scale_)), int(std::ceil(canvas.height() * scale_)));
}

std::optional<QPoint> TPageView::pixelAt(QPoint point) const {
  if (source_.isNull() || point.x() < 0 || point.y() < 0) return std::nullopt;
  // At scale 4 with offset 10, view x 47 falls in canvas column 11, which is bitmap column 1. A
  // point on the canvas beside the image fails the rect test below.
  const QPoint p(int(std::floor(point.x() / scale_)) - offset_.x(),
                 int(std::floor(point.y() / scale_)) - offset_.y());
  if (!source_.rect().contains(p)) return std::nullopt;
  return p;
}

void TPageView::release() {
  // Both go together, since image_ may lie over the pixels of source_.
  source_ = QImage();
  image_ = QImage();
  transparent_ = false;
}

void TPageView::paintEvent(QPaintEvent* event) {
  if (image_.isNull()) return;
  QPainter painter(this);
  if (scale_ == 1.0) {
    painter.drawImage(offset_, image_);
    return;
  }
  // Only the bitmap pixels under the exposed part are drawn, each as a block.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRect dirty = event->rect();
  const int x0 = std::max(0, int(std::floor(dirty.left() / scale_)) - offset_.x());
  const int y0 = std::max(0, int(std::floor(dirty.top() / scale_)) - offset_.y());
  // QRect::right() is the last column inside, hence the + 1. At scale 3 without offset, exposed
  // columns 4 to 10 give x0 = 1 and x1 = 4: bitmap columns 1 to 3 are drawn over view columns 3 to
  // 11, whole blocks even where only part was exposed.
  const int x1 = std::min(image_.width(), int(std::ceil((dirty.right() + 1) / scale_)) - offset_.x());
  const int y1 = std::min(image_.height(), int(std::ceil((dirty.bottom() + 1) / scale_)) - offset_.y());
  if (x0 >= x1 || y0 >= y1) return;
  const QRect source(x0, y0, x1 - x0, y1 - y0);
  const QRectF target((x0 + offset_.x()) * scale_, (y0 + offset_.y()) * scale_,
                      source.width() * scale_, source.height() * scale_);
  painter.drawImage(target, image_, source);
}

}  // namespace kestel::ui
