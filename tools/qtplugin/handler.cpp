#include "handler.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QFileDevice>
#include <QImageReader>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QVariant>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "formats/table.h"
#include "host/picture/picplugins.h"
#include "host/picture/picture_session.h"
#include "platform/file.h"

namespace kestel::qt {

namespace {

// The plug-ins take 32-bit lengths; larger files are not pictures of theirs.
constexpr qint64 kMaxFileBytes = INT32_MAX;
// Recognition peeks no more than this of a device that is neither a file nor a buffer, as Qt's
// own handlers peek a few bytes.
constexpr qint64 kSniffBytes = 64 << 10;

// The most one image may take, in bytes (0: no limit): QImageReader's allocation limit, which
// every Qt 6 reader keeps to; Qt 5 has none, and takes Qt 6's default.
qint64 allocation_limit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return qint64(QImageReader::allocationLimit()) << 20;
#else
  return qint64(256) << 20;
#endif
}

// A QImage of that size and format, within the allocation limit; null beyond it.
QImage allocate(int width, int height, QImage::Format format) {
  QImage image;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  if (!QImageIOHandler::allocateImage(QSize(width, height), format, &image)) return {};
#else
  const qint64 limit = allocation_limit();
  if (limit > 0 && qint64(width) * height * (QImage::toPixelFormat(format).bitsPerPixel() / 8) > limit) return {};
  image = QImage(width, height, format);
#endif
  return image;
}

// The plug-ins keep one picture per process and the host one file image: every use of them,
// from any handler on any thread, goes through this one session under its lock. The file
// image holds the bytes of one handler at a time; another handler loads its own again first.
struct Session {
  std::mutex mutex;
  bool searched = false;
  std::unique_ptr<PicPlugins> plugins;  // null when no Formats folder was found
  PictureSession picture;
  uint64_t owner = 0;  // the handler whose bytes the file image holds; 0 for none

  PicPlugins* registry() {
    // An empty folder name would load whatever lies in the current directory.
    if (!searched) {
      searched = true;
      const std::string dir = formats_directory_beside_module({KESTEL_QT_FORMATS_INSTALLED, KESTEL_QT_FORMATS_BUILD});
      if (!dir.empty()) plugins = std::make_unique<PicPlugins>(dir);
      picture.setPlugins(plugins.get());
    }
    return plugins.get();
  }

  // Opens bytes as the session's picture unless they are open already.
  bool activate(uint64_t handler, const QByteArray& bytes, const QString& name) {
    PicPlugins* registry = this->registry();
    if (!registry) return false;
    if (owner == handler && picture.isOpen()) return true;
    owner = 0;
    if (bytes.isEmpty()) {
      picture.close();
      return false;
    }
    const PictureOutcome opened = picture.openBytes(QFile::encodeName(name).toStdString(),
                                                reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                int32_t(bytes.size()));
    if (!opened.ok()) return false;
    owner = handler;
    return true;
  }
};

Session& session() {
  static Session s;
  return s;
}

uint64_t next_handler_id() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

QString file_name_of(QIODevice* device) {
  if (auto* file = qobject_cast<QFileDevice*>(device)) return file->fileName();
  return {};
}

bool is_our_key(const QByteArray& format) {
  const QByteArray lower = format.toLower();
  for (const char* key : formats::kPictureKeys)
    if (lower == key) return true;
  return false;
}

// The name the plug-ins are told. FRM has no signature and is known by its name alone, so when
// Qt names the format, or there is no file (QBuffer, QImage::fromData), the name ends in that
// extension. Bytes with no file are named in a folder that cannot exist, so that no palette
// file is taken from the current folder for them.
QString name_for_plugins(QIODevice* device, const QByteArray& format) {
  const QString name = file_name_of(device);
  if (!is_our_key(format)) return name;
  const QString key = QString::fromLatin1(format.toLower());
  if (name.isEmpty()) return QStringLiteral("/dev/null/memory.") + key;
  if (QFileInfo(name).suffix().compare(key, Qt::CaseInsensitive) == 0) return name;
  return name + QLatin1Char('.') + key;
}

// The page with its transparency as kestel-convert exports it (the same image: 8-bit pages
// indexed with their palette, others true colour, with alpha where there is a key).
QImage qimage_of(const Image& page) {
  if (page.empty()) return {};
  const QImage::Format format = page.layout == ImageLayout::Indexed ? QImage::Format_Indexed8
                                : page.layout == ImageLayout::Rgb   ? QImage::Format_RGB888
                                                                    : QImage::Format_RGBA8888;
  QImage image = allocate(page.width, page.height, format);
  if (image.isNull()) return {};
  if (page.layout == ImageLayout::Indexed) {
    QVector<QRgb> table;  // Qt 5 takes a QVector (in Qt 6 the same as QList)
    for (const Colour& c : page.palette) table.push_back(qRgba(c.red, c.green, c.blue, c.alpha));
    image.setColorTable(table);
  }
  for (int32_t y = 0; y < page.height; ++y) std::memcpy(image.scanLine(y), page.row(y), page.stride());
  return image;
}

}  // namespace

KestelImageHandler::KestelImageHandler() : id_(next_handler_id()) {}

KestelImageHandler::~KestelImageHandler() {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (s.owner == id_) s.owner = 0;
}

bool KestelImageHandler::canRead(QIODevice* device, const QString& name) {
  if (!device || !device->isReadable()) return false;
  // Qt asks every plug-in about every file a program opens: a file is mapped (IsPicture touches
  // only the bytes it looks at, nothing is read whole), a buffer's bytes are looked at where
  // they lie, and only other devices are peeked, a few KB.
  const uint8_t* data = nullptr;
  qint64 size = 0;
  QByteArray head;
  auto* file = qobject_cast<QFileDevice*>(device);
  uchar* mapped = nullptr;
  if (!device->isSequential()) {
    size = device->size() - device->pos();
    if (size <= 0 || size > kMaxFileBytes) return false;
    if (file) mapped = file->map(device->pos(), size);
    if (auto* buffer = qobject_cast<QBuffer*>(device))
      data = reinterpret_cast<const uint8_t*>(buffer->data().constData()) + device->pos();
    if (mapped) data = mapped;
  }
  if (!data) {
    head = device->peek(kSniffBytes);
    data = reinterpret_cast<const uint8_t*>(head.constData());
    size = head.size();
  }
  bool taken = false;
  if (size > 0) {
    Session& s = session();
    std::lock_guard lock(s.mutex);
    PicPlugins* registry = s.registry();
    const std::string file_name = QFile::encodeName(name).toStdString();
    taken = registry && registry->Find(file_name.c_str(), data, int32_t(size)) >= 0;
  }
  if (mapped) file->unmap(mapped);
  return taken;
}

bool KestelImageHandler::canRead() const {
  if (loaded_) return !failed_ && next() < count_;
  return canRead(device(), name_for_plugins(device(), format()));
}

bool KestelImageHandler::load() const {
  if (loaded_) return !failed_;
  loaded_ = true;
  failed_ = true;
  QIODevice* d = device();
  if (!d || !d->isReadable()) return false;
  name_ = name_for_plugins(d, format());
  if (!d->isSequential() && d->size() - d->pos() > kMaxFileBytes) return false;
  while (bytes_.size() <= kMaxFileBytes) {
    const QByteArray piece = d->read(1 << 20);
    if (piece.isEmpty()) break;
    bytes_ += piece;
  }
  if (bytes_.isEmpty() || bytes_.size() > kMaxFileBytes) return false;
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (!s.activate(id_, bytes_, name_)) return false;
  count_ = s.picture.pageCount();
  bits_ = s.picture.info().Bits;
  hasKey_ = s.picture.info().HasKey != 0;
  failed_ = count_ <= 0;
  return !failed_;
}

bool KestelImageHandler::read(QImage* image) {
  if (!image || !load()) return false;
  const int page = next();
  if (page >= count_) return false;
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (!s.activate(id_, bytes_, name_)) return false;
  // Refused before anything is rendered when the image would pass Qt's allocation limit, as
  // Qt's own readers refuse (the page and its copy would take several times that).
  PageInfo record{};
  if (!s.picture.page(page, record)) return false;
  const qint64 limit = allocation_limit();
  const qint64 pixel_bytes = bits_ == 8 ? 1 : hasKey_ ? 4 : 3;
  if (limit > 0 && qint64(record.Width) * qint64(record.Height) * pixel_bytes > limit) {
    qWarning("kestelimage: page %d of %dx%d exceeds the allocation limit of %lld MB", page, record.Width, record.Height,
             limit >> 20);
    return false;
  }
  Image page_image;
  std::string error;
  if (s.picture.renderImage(page, false, page_image, error) != PageResult::Ok) return false;
  QImage result = qimage_of(page_image);
  if (result.isNull()) return false;
  *image = std::move(result);
  current_ = page;
  read_ = true;
  return true;
}

int KestelImageHandler::next() const { return read_ ? current_ + 1 : current_; }

int KestelImageHandler::imageCount() const { return load() ? count_ : 0; }

bool KestelImageHandler::jumpToNextImage() { return jumpToImage(current_ + 1); }

bool KestelImageHandler::jumpToImage(int imageNumber) {
  if (!load() || imageNumber < 0 || imageNumber >= count_) return false;
  current_ = imageNumber;
  read_ = false;
  return true;
}

int KestelImageHandler::currentImageNumber() const { return load() ? current_ : -1; }

// The plug-ins tell no frame rate: pages are shown as frames a tenth of a second apart, in a
// loop, so that viewers that animate multi-image files play sprites.
int KestelImageHandler::nextImageDelay() const { return imageCount() > 1 ? 100 : 0; }

int KestelImageHandler::loopCount() const { return imageCount() > 1 ? -1 : 0; }

bool KestelImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == Animation;
}

QVariant KestelImageHandler::option(ImageOption option) const {
  if (!load()) return {};
  switch (option) {
    case Animation:
      return count_ > 1;
    case ImageFormat:
      return bits_ == 8 ? QImage::Format_Indexed8 : hasKey_ ? QImage::Format_ARGB32 : QImage::Format_BGR888;
    case Size: {
      Session& s = session();
      std::lock_guard lock(s.mutex);
      if (!s.activate(id_, bytes_, name_)) return {};
      PageInfo info{};
      if (!s.picture.page(next() < count_ ? next() : current_, info)) return {};
      return QSize(info.Width, info.Height);
    }
    default:
      return {};
  }
}

QImageIOPlugin::Capabilities KestelImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  // The viewer drives the same plug-in modules itself; their one picture is its own.
  if (QCoreApplication::applicationName() == QLatin1String("Kestel")) return {};
  if (is_our_key(format)) return CanRead;
  if (!format.isEmpty() || !device || !device->isOpen()) return {};
  return KestelImageHandler::canRead(device, file_name_of(device)) ? CanRead : Capabilities{};
}

QImageIOHandler* KestelImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new KestelImageHandler;
  handler->setDevice(device);
  QByteArray name = format.toLower();
  if (!is_our_key(name)) {
    name = QFileInfo(file_name_of(device)).suffix().toLower().toLatin1();
    if (!is_our_key(name)) name = "kestel";
  }
  handler->setFormat(name);
  return handler;
}

}  // namespace kestel::qt
