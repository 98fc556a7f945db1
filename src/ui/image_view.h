// The verified image, read from its file and shown whole: scaled down to the
// view's width when wider, proportions kept, never cropped, decoded off the
// UI thread at the size it is shown (sharp on high-DPI screens, EXIF
// orientation applied).
#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace sigilmark::ui {

// An image read from a file, shown whole at the width it is given.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* parent = nullptr);

  void setSource(const QString& path);
  const QString& source() const noexcept { return _path; }

  // The image's size once its header was read, orientation applied; empty
  // before that or when it cannot be read.
  QSize naturalSize() const noexcept { return _natural; }
  // The decoded picture (device pixels) and whether decoding failed.
  const QImage& image() const noexcept { return _image; }
  bool failed() const noexcept { return _failed; }
  // Where the picture is drawn inside the view, in logical pixels.
  QRect imageRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void imageFailed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Decoded {
    QSize natural;
    QImage image;
  };
  static Decoded _decode(const QString& path, int targetWidth, qreal devicePixelRatio);
  void _requestDecode();
  void _onDecoded();
  int _shownWidth(int width) const;

  QString _path;
  QSize _natural;
  QImage _image;
  bool _failed = false;
  int _requestedWidth = 0;
  QFutureWatcher<Decoded>* _watcher = nullptr;
  QTimer _resizeDelay;
};

}  // namespace sigilmark::ui
