// Reading game pictures into QImage for any Qt program, through the host and the picture
// plug-ins of the installed Formats folder: no format is decoded here.
#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QString>

namespace kestel::qt {

class KestelImageHandler : public QImageIOHandler {
 public:
  KestelImageHandler();
  ~KestelImageHandler() override;
  KestelImageHandler(const KestelImageHandler&) = delete;
  KestelImageHandler& operator=(const KestelImageHandler&) = delete;

  bool canRead() const override;
  bool read(QImage* image) override;
  int imageCount() const override;
  bool jumpToNextImage() override;
  bool jumpToImage(int imageNumber) override;
  int currentImageNumber() const override;
  int nextImageDelay() const override;
  int loopCount() const override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;

  // Whether a plug-in's IsPicture takes the device's bytes, looked at without reading them
  // whole (the device stays where it was). name is handed to the plug-ins as the file's name.
  static bool canRead(QIODevice* device, const QString& name);

 private:
  // Reads the whole device once and opens it through the host; false when no plug-in opens it.
  bool load() const;
  // The page the next read() gives: the current one until it has been read, then the one after.
  int next() const;

  const uint64_t id_;
  mutable bool loaded_ = false;
  mutable bool failed_ = false;
  mutable QByteArray bytes_;
  mutable QString name_;
  mutable int count_ = 0;
  mutable int bits_ = 0;
  mutable bool hasKey_ = false;
  int current_ = 0;
  bool read_ = false;  // current_ has been read
};

class KestelImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "kestel_image.json")
 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace kestel::qt
