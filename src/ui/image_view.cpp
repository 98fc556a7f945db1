/*
 * Shows one image file at the width the layout gives, decoding on a pool thread and painting on
 * the UI thread. A new source clears the old state and starts a decode; a watcher brings the
 * result back, which sets the natural size and so the height the layout asks for. Width changes
 * restart a short timer, and only its timeout decodes again, while the old picture is stretched to
 * fit.
 */
#include "ui/image_view.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QResizeEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "ui/home_text.h"

namespace sigilmark::ui {

namespace {

// A resize settles before the image is decoded again at the new width.
constexpr int kResizeDelayMs = 120;

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mediaImage"));
  setAccessibleName(home_text::kImageLabel);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _resizeDelay.setSingleShot(true);
  _resizeDelay.setInterval(kResizeDelayMs);
  connect(&_resizeDelay, &QTimer::timeout, this, &ImageView::_requestDecode);
}

void ImageView::setSource(const QString& path) {
  // The same path is not read again, even if the file changed or its decoding failed; set an empty
  // path first to force that.
  if (path == _path) {
    return;
  }
  _path = path;
  _natural = QSize();
  _image = QImage();
  _failed = false;
  _requestedWidth = 0;
  updateGeometry();
  update();
  _requestDecode();
}

// Static and given everything by value, so it touches no widget state from the worker thread and
// may finish after the view is gone.
ImageView::Decoded ImageView::_decode(const QString& path, int targetWidth,
                                      qreal devicePixelRatio) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) {
    return {};
  }
  // The orientation tag turns the picture a quarter for the photos phones
  // take upright; the stored size is before that turn.
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  const QSize natural = turned ? stored.transposed() : stored;

  // Decode no larger than the device pixels it covers when shown.
  const int shownWidth = targetWidth > 0 ? std::min(natural.width(), targetWidth) : natural.width();
  const int deviceWidth =
      std::min(natural.width(), static_cast<int>(std::ceil(shownWidth * devicePixelRatio)));
  if (deviceWidth < natural.width()) {
    const qreal scale = static_cast<qreal>(deviceWidth) / natural.width();
    const QSize scaled(std::max(1, qRound(natural.width() * scale)),
                       std::max(1, qRound(natural.height() * scale)));
    // The reader scales before it applies the orientation, so the size must be given as stored. A
    // 4000x3000 photo turned upright is 3000x4000; at width 600 and ratio 2 it needs 1200x1600,
    // requested here as 1600x1200.
    reader.setScaledSize(turned ? scaled.transposed() : scaled);
  }
  QImage image = reader.read();
  if (image.isNull()) {
    return {natural, {}};
  }
  image.setDevicePixelRatio(devicePixelRatio);
  return {natural, std::move(image)};
}

void ImageView::_requestDecode() {
  if (_path.isEmpty()) {
    return;
  }
  const int width = this->width() > 0 ? this->width() : 0;
  _requestedWidth = width;
  const qreal ratio = devicePixelRatioF();
  // Deleting the watcher does not stop a running decode, but its result can no longer reach
  // `_onDecoded` and replace the newer one.
  delete _watcher;
  _watcher = new QFutureWatcher<Decoded>(this);
  connect(_watcher, &QFutureWatcherBase::finished, this, &ImageView::_onDecoded);
  _watcher->setFuture(QtConcurrent::run(&ImageView::_decode, _path, width, ratio));
}

void ImageView::_onDecoded() {
  const Decoded decoded = _watcher->result();
  // The watcher is still emitting `finished` here, so it must not be deleted directly.
  _watcher->deleteLater();
  _watcher = nullptr;
  _natural = decoded.natural;
  if (decoded.image.isNull()) {
    _image = QImage();
    _failed = true;
    updateGeometry();
    update();
    emit imageFailed();
    return;
  }
  _image = decoded.image;
  _failed = false;
  updateGeometry();
  update();
  // The first decode ran before the view had its width; decode again at it.
  if (_requestedWidth != width() && width() > 0 && _shownWidth(width()) < _natural.width()) {
    _resizeDelay.start();
  }
}

int ImageView::_shownWidth(int width) const {
  if (!_natural.isValid() || _natural.isEmpty()) {
    return 0;
  }
  // Never enlarges: a 400 pixel wide image in an 800 wide view stays at 400, and `imageRect`
  // centres it at x = 200.
  return std::min(width, _natural.width());
}

int ImageView::heightForWidth(int width) const {
  const int shown = _shownWidth(width);
  if (shown <= 0) {
    return 0;
  }
  return qRound(static_cast<qreal>(shown) * _natural.height() / _natural.width());
}

QSize ImageView::sizeHint() const {
  if (!_natural.isValid()) {
    return {0, 0};
  }
  return _natural;
}

QRect ImageView::imageRect() const {
  const int shown = _shownWidth(width());
  if (shown <= 0) {
    return {};
  }
  const int height = heightForWidth(width());
  return {(width() - shown) / 2, 0, shown, height};
}

void ImageView::paintEvent(QPaintEvent* /*event*/) {
  if (_image.isNull()) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(imageRect()), _image);
}

void ImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_path.isEmpty() || _failed || !_natural.isValid()) {
    return;
  }
  // Decode again when the shown width changes what the decoded picture must
  // hold; a smaller view keeps the larger picture until the size settles.
  const int shown = _shownWidth(event->size().width());
  // The same sum as in `_decode`. For a 3000 pixel wide image, growing the view from 3200 to 3500
  // needs 3000 both times, so nothing is decoded again.
  const int needed =
      std::min(_natural.width(), static_cast<int>(std::ceil(shown * devicePixelRatioF())));
  if (needed != _image.width()) {
    _resizeDelay.start();
  }
}

}  // namespace sigilmark::ui
