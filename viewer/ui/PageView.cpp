#include "PageView.h"

#include <QMouseEvent>
#include <QPainter>

#include "host/page_render.h"

namespace kestel::ui {

namespace {

QRgb rgbOf(uint32_t bgr) { return qRgb(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

}  // namespace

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
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(true);  // a move without buttons ends an inspection
}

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

void TPageView::setImage(QImage image, bool transparent, uint32_t background) {
  source_ = image;
  transparent_ = transparent && !image.isNull();
  if (transparent_) {
    const QRgb key = rgbOf(background);
    if (image.format() == QImage::Format_Indexed8) {
      // Every entry of the key's colour goes clear, as a bitmap's transparent colour does.
      QList<QRgb> table = image.colorTable();
      for (QRgb& c : table)
        if ((c & 0xFFFFFF) == (key & 0xFFFFFF)) c = 0;
      image = image.copy();
      image.setColorTable(table);
    } else {
      image = image.convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
          if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
      }
    }
  }
  image_ = std::move(image);
  setFixedSize(image_.isNull() ? QSize(0, 0) : image_.size());
  update();
}

void TPageView::release() {
  source_ = QImage();
  image_ = QImage();
  transparent_ = false;
}

void TPageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
}

}  // namespace kestel::ui
