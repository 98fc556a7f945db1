// The media view of the home screen: the verified media shown from its
// temporary file.
//
// Images are shown at once, whole: scaled down to the view's width when
// wider, proportions kept, never cropped, decoded off the UI thread at the
// size they are shown (sharp on high-DPI screens, EXIF orientation applied).
// Video and audio play through QMediaPlayer only after "Play"; any other type
// gets one sentence. The MIME prefix tests are exact and case-sensitive. The
// video is drawn by a QVideoWidget of its own, so new frames never repaint
// the page; one widget serves each player in turn. At most one player is
// current; `releasePlayer` lets it go without waiting, on the player's own
// thread. Once there is video or audio to show, the player library and the
// media backend are loaded on a worker thread, ahead of "Play".
#pragma once

#include <QFutureWatcher>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

#include "ui/player_backend.h"

class QMediaPlayer;
class QPushButton;

namespace sigilmark::ui {

class ImageView;
class StyledLabel;

enum class MediaKind { image, video, audio, other };

// How the view treats a MIME type: by its exact, case-sensitive prefix.
MediaKind mediaKindOf(const QString& mime);

// The aspect ratio (width over height) a video is drawn at: the reported
// size's, or 16:9 when the player reports none.
qreal displayAspectRatio(QSize reported);

// The area the video is drawn in: the full width, its height from the aspect
// ratio.
class VideoFrame : public QWidget {
  Q_OBJECT

 public:
  explicit VideoFrame(QWidget* parent = nullptr);
  // The video widget (a QVideoWidget), made on first use and kept for every
  // player after: making one needs the player library and Qt's media
  // backend, which would otherwise delay the window's first frame for media
  // that is never played, and makes the widget's graphics context. Null when
  // the library cannot be opened.
  QWidget* videoWidget();
  void setAspectRatio(qreal aspectRatio);
  qreal aspectRatio() const noexcept { return _aspect; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* _video = nullptr;
  qreal _aspect;
};

class MediaView : public QWidget {
  Q_OBJECT

 public:
  explicit MediaView(QWidget* parent = nullptr);
  ~MediaView() override;

  // Draws the view for the media type and file.
  void showMedia(const QString& mime, const QString& path);
  // What accessibility clients read as the picture's description: the title.
  void setDescription(const QString& description);

  // Lets go of the player (without waiting for it) and clears the failure.
  void releasePlayer();
  // The screen is closing: the player goes and none starts playing later.
  void shutDown();

  // The path the current player was made for; empty when there is no player.
  const QString& playerPath() const noexcept { return _playerPath; }
  // The player lives on a thread of its own (ui/player/threaded_player.h):
  // read its state only.
  QMediaPlayer* player() const noexcept;
  bool playerPrepared() const noexcept { return _prepared; }
  bool playbackFailed() const noexcept { return _failed; }

 signals:
  // After a "Play" ended its preparing, either way.
  void playbackPrepared(bool started);

 private:
  void _warmUp();
  void _play();
  void _onPrepared(bool prepared, QSize resolution);
  void _refresh();

  QString _mime;
  QString _path;
  MediaKind _kind = MediaKind::other;

  // Loading the player library and warming its backend up, once there is
  // something to play.
  QFutureWatcher<PlayerBackend*>* _warming = nullptr;
  std::unique_ptr<PlayerHandle> _player;
  QString _playerPath;
  bool _prepared = false;
  bool _failed = false;
  bool _closed = false;

  ImageView* _image;
  StyledLabel* _doesNotPlay;
  StyledLabel* _imageFailed;
  VideoFrame* _videoFrame;
  StyledLabel* _playingAudio;
  StyledLabel* _playbackFailed;
  QPushButton* _playButton;
};

}  // namespace sigilmark::ui
