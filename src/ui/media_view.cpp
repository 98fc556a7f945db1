#include "ui/media_view.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <cmath>
#include <utility>

#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/image_view.h"
#include "ui/styled_label.h"
#include "ui/threaded_player.h"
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

QVideoWidget* VideoFrame::videoWidget() {
  if (_video != nullptr) {
    return _video;
  }
  _video = new QVideoWidget(this);
  _video->setObjectName(QStringLiteral("videoWidget"));
  _video->setAccessibleName(home_text::kVideoLabel);
  _video->setAspectRatioMode(Qt::KeepAspectRatio);
  _video->setGeometry(rect());
  _video->show();
  // Some streams report their size only with the first picture. The size is
  // read from the frame the sink hands over: QVideoSink::videoSize() takes
  // the sink's lock, which Qt 6.4's GStreamer renderer can hold while it
  // waits for this thread, and the window would hang at the first picture.
  connect(_video->videoSink(), &QVideoSink::videoFrameChanged, this,
          [this](const QVideoFrame& frame) {
            const QSize size = frame.size();
            if (size.isValid() && !size.isEmpty() &&
                !qFuzzyCompare(displayAspectRatio(size), _aspect)) {
              setAspectRatio(displayAspectRatio(size));
            }
          });
  return _video;
}

QVideoWidget* VideoFrame::takeVideoWidget() {
  QVideoWidget* video = std::exchange(_video, nullptr);
  if (video != nullptr) {
    disconnect(video->videoSink(), nullptr, this, nullptr);
    video->hide();
    video->setObjectName(QStringLiteral("releasedVideoWidget"));
  }
  return video;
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
  // A released player may still draw into a video widget of this view.
  ThreadedPlayer::waitForReleased();
}

QMediaPlayer* MediaView::player() const noexcept {
  return _player != nullptr ? _player->player() : nullptr;
}

void MediaView::showMedia(const QString& mime, const QString& path) {
  _mime = mime;
  _path = path;
  _kind = mediaKindOf(mime);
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

void MediaView::_play() {
  if (_closed) {
    return;
  }
  const MediaKind kind = mediaKindOf(_mime);
  if (kind != MediaKind::video && kind != MediaKind::audio) {
    return;
  }
  releasePlayer();

  auto* player = new ThreadedPlayer(
      _path, kind == MediaKind::video ? _videoFrame->videoWidget() : nullptr, this);
  _player = player;
  _playerPath = _path;
  _prepared = false;
  connect(player, &ThreadedPlayer::prepared, this,
          [this, player](bool ready, QSize resolution) { _onPrepared(player, ready, resolution); });
  _refresh();
}

void MediaView::_onPrepared(ThreadedPlayer* player, bool prepared, QSize resolution) {
  // Only the first answer of the current player counts; a released player
  // was disconnected and deleted on release.
  if (player != _player || _prepared || _failed) {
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
    player->play();
  } else {
    _failed = true;
    _refresh();
  }
  emit playbackPrepared(prepared);
}

void MediaView::releasePlayer() {
  ThreadedPlayer* player = std::exchange(_player, nullptr);
  _playerPath.clear();
  _prepared = false;
  _failed = false;
  if (player != nullptr) {
    // The player stops and goes on its own thread; its video widget stays,
    // hidden, until then.
    if (player->video() != nullptr) {
      _videoFrame->takeVideoWidget();
    }
    player->release();
    // Not deleted here: this may run inside the player's own `prepared`.
    player->deleteLater();
  }
  _refresh();
}

void MediaView::shutDown() {
  _closed = true;
  releasePlayer();
}

}  // namespace sigilmark::ui
