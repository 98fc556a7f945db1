#include "ui/media_view.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
// The type only, for the player's pointer; Qt Multimedia is not linked here.
#include <QMediaPlayer>
#include <cmath>
#include <utility>

#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/image_view.h"
#include "ui/player_backend.h"
#include "ui/styled_label.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

namespace {

constexpr qreal kDefaultAspectRatio = 16.0 / 9.0;

}  // namespace

MediaKind mediaKindOf(const QString& mime) {
  if (mime.startsWith(QStringLiteral("image/"), Qt::CaseSensitive)) {
    return MediaKind::image;
  }
  if (mime.startsWith(QStringLiteral("video/"), Qt::CaseSensitive)) {
    return MediaKind::video;
  }
  if (mime.startsWith(QStringLiteral("audio/"), Qt::CaseSensitive)) {
    return MediaKind::audio;
  }
  return MediaKind::other;
}

qreal displayAspectRatio(QSize reported) {
  if (reported.width() <= 0 || reported.height() <= 0) {
    return kDefaultAspectRatio;
  }
  return static_cast<qreal>(reported.width()) / reported.height();
}

// --------------------------------------------------------------- VideoFrame

VideoFrame::VideoFrame(QWidget* parent) : QWidget(parent), _aspect(kDefaultAspectRatio) {
  setObjectName(QStringLiteral("videoFrame"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QWidget* VideoFrame::videoWidget() {
  if (_video != nullptr) {
    return _video;
  }
  PlayerBackend* backend = playerBackend();
  if (backend == nullptr) {
    return nullptr;
  }
  // Some streams report their size only with the first picture.
  _video = backend->makeVideoWidget(this, [this](QWidget*, QSize size) {
    if (size.isValid() && !size.isEmpty() && !qFuzzyCompare(displayAspectRatio(size), _aspect)) {
      setAspectRatio(displayAspectRatio(size));
    }
  });
  _video->setGeometry(rect());
  return _video;
}

void VideoFrame::setAspectRatio(qreal aspectRatio) {
  _aspect = aspectRatio > 0 ? aspectRatio : kDefaultAspectRatio;
  updateGeometry();
}

int VideoFrame::heightForWidth(int width) const {
  return qRound(width / _aspect);
}

QSize VideoFrame::sizeHint() const {
  return {640, heightForWidth(640)};
}

void VideoFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_video != nullptr) {
    _video->setGeometry(rect());
  }
}

// ---------------------------------------------------------------- MediaView

MediaView::MediaView(QWidget* parent)
    : QWidget(parent),
      _image(new ImageView(this)),
      _doesNotPlay(
          new StyledLabel(QStringLiteral("mediaDoesNotPlay"), AppTextStyles::monoSm(), this)),
      _imageFailed(new StyledLabel(QStringLiteral("mediaImageFailed"),
                                   AppTextStyles::monoSm(colors::color(colors::kWarning)), this)),
      _videoFrame(new VideoFrame(this)),
      _playingAudio(new StyledLabel(QStringLiteral("mediaPlayingAudio"),
                                    AppTextStyles::monoSm(colors::color(colors::kConfirmed)),
                                    this)),
      _playbackFailed(new StyledLabel(QStringLiteral("mediaPlaybackFailed"),
                                      AppTextStyles::monoSm(colors::color(colors::kWarning)),
                                      this)),
      _playButton(makeFilledButton(QStringLiteral("playButton"), home_text::kPlay, this)) {
  setObjectName(QStringLiteral("mediaView"));
  _doesNotPlay->setPlainText(home_text::kDoesNotPlay);
  _imageFailed->setPlainText(home_text::kImageNotShown);
  _playingAudio->setPlainText(home_text::kPlayingAudio);
  _playbackFailed->setPlainText(home_text::kPlaybackFailed);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing::kRowGap);
  layout->addWidget(_image);
  layout->addWidget(_imageFailed);
  layout->addWidget(_doesNotPlay);
  layout->addWidget(_videoFrame);
  layout->addWidget(_playingAudio);
  layout->addWidget(_playbackFailed);
  layout->addWidget(_playButton, 0, Qt::AlignLeft);

  connect(_playButton, &QPushButton::clicked, this, &MediaView::_play);
  connect(_image, &ImageView::imageFailed, this, &MediaView::_refresh);
  _refresh();
}

MediaView::~MediaView() {
  shutDown();
  // The warm-up touches the platform's OpenGL and media backends, which go
  // with the application: it does not outlive the view.
  if (_warming != nullptr) {
    _warming->waitForFinished();
  }
  // A released player may still draw into a video widget of this view.
  if (PlayerBackend* backend = playerBackendIfLoaded()) {
    backend->waitForReleased();
  }
}

// The player's type is defined in the player library, which this library does
// not link; UndefinedBehaviorSanitizer's check of a downcast would need that
// type's run-time type information here, so the check is left out of this cast.
__attribute__((no_sanitize("vptr"))) QMediaPlayer* MediaView::player() const noexcept {
  return _player != nullptr ? static_cast<QMediaPlayer*>(_player->player()) : nullptr;
}

void MediaView::showMedia(const QString& mime, const QString& path) {
  _mime = mime;
  _path = path;
  _kind = mediaKindOf(mime);
  if (_kind == MediaKind::video || _kind == MediaKind::audio) {
    _warmUp();
  }
  if (_kind == MediaKind::image) {
    _image->setSource(path);
  } else {
    _image->setSource(QString());
  }
  _refresh();
}

void MediaView::setDescription(const QString& description) {
  _image->setAccessibleDescription(description);
}

void MediaView::_refresh() {
  const bool image = _kind == MediaKind::image;
  const bool playable = _kind == MediaKind::video || _kind == MediaKind::audio;
  _image->setVisible(image && !_image->failed());
  _imageFailed->setVisible(image && _image->failed());
  _doesNotPlay->setVisible(_kind == MediaKind::other);

  const bool prepared = _player != nullptr && _prepared;
  _videoFrame->setVisible(_kind == MediaKind::video && prepared);
  _playingAudio->setVisible(_kind == MediaKind::audio && prepared);
  _playbackFailed->setVisible(playable && _failed);
  _playButton->setVisible(playable);
}

void MediaView::_warmUp() {
  if (_warming != nullptr || _closed) {
    return;
  }
  // The library and the media backend are loaded on a worker thread (the
  // backend's start is some 50-200 ms, mostly GStreamer's plug-in registry);
  // the video widget is made after that, in a turn of its own, while the user
  // has not pressed "Play" yet: making its graphics context is the one part
  // that has to be on the UI thread.
  _warming = new QFutureWatcher<PlayerBackend*>(this);
  connect(_warming, &QFutureWatcherBase::finished, this, [this] {
    if (_warming->result() != nullptr && !_closed && _kind == MediaKind::video) {
      _videoFrame->videoWidget();
    }
  });
  _warming->setFuture(QtConcurrent::run(loadPlayerBackendWarm));
}

void MediaView::_play() {
  if (_closed) {
    return;
  }
  const MediaKind kind = mediaKindOf(_mime);
  if (kind != MediaKind::video && kind != MediaKind::audio) {
    return;
  }
  releasePlayer();

  PlayerBackend* backend = playerBackend();
  QWidget* video = kind == MediaKind::video ? _videoFrame->videoWidget() : nullptr;
  if (backend == nullptr || (kind == MediaKind::video && video == nullptr)) {
    // Without the player library nothing plays; the sentence says so.
    _failed = true;
    _refresh();
    emit playbackPrepared(false);
    return;
  }
  // The backend calls back only for the current player: never once it was
  // released.
  _player = backend->startPlayer(
      _path, video, [this](bool ready, QSize resolution) { _onPrepared(ready, resolution); });
  _playerPath = _path;
  _prepared = false;
  _refresh();
}

void MediaView::_onPrepared(bool prepared, QSize resolution) {
  // Only the first answer counts.
  if (_player == nullptr || _prepared || _failed) {
    return;
  }
  if (_closed) {
    releasePlayer();
    return;
  }
  if (prepared) {
    _prepared = true;
    _videoFrame->setAspectRatio(displayAspectRatio(resolution));
    _refresh();
    _player->play();
  } else {
    _failed = true;
    _refresh();
  }
  emit playbackPrepared(prepared);
}

void MediaView::releasePlayer() {
  std::unique_ptr<PlayerHandle> player = std::move(_player);
  _playerPath.clear();
  _prepared = false;
  _failed = false;
  // The player stops and goes on its own thread; the video widget stays for
  // the next one.
  player.reset();
  _refresh();
}

void MediaView::shutDown() {
  _closed = true;
  releasePlayer();
}

}  // namespace sigilmark::ui
