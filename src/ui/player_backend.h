// What the media view needs of Qt Multimedia, behind an interface: the
// players and the video widgets live in a library of their own
// (libsigilmark-player, src/ui/player/), opened on a worker thread once
// there is media to play (MediaView), or at the latest on the first "Play". Qt
// Multimedia and what it brings (GStreamer's Qt side, PulseAudio, Qt Network
// and Kerberos, some 25 shared objects) are then not loaded before the
// window's first frame, nor at all when nothing is played.
#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace sigilmark::ui {

// One player, for one file. Deleting it releases it.
class PlayerHandle {
 public:
  virtual ~PlayerHandle() = default;
  // The QMediaPlayer, which lives on a thread of its own: read its state
  // only. Null once released.
  virtual QObject* player() const noexcept = 0;
  // Starts playback.
  virtual void play() = 0;
  // Lets the player go without waiting: it stops, lets go of the video
  // widget's sink and is deleted on its own thread. The widget must stay
  // alive until then (`PlayerBackend::waitForReleased`).
  virtual void release() = 0;
};

class PlayerBackend {
 public:
  // Where a video widget reports the size of each new picture.
  using FrameSizeListener = std::function<void(QWidget* video, QSize size)>;
  // Called once, on the UI thread, when preparing ends: whether the media
  // can play, and the video's size as the file states it (empty if unknown).
  using PreparedListener = std::function<void(bool ready, QSize resolution)>;

  // Starts Qt Multimedia's media backend (GStreamer, its plug-in registry
  // and the audio device list), which the first player or video widget would
  // otherwise start on the thread that makes it. Any thread; idempotent.
  virtual void warmUp() = 0;
  // A video widget (a QVideoWidget) under `parent`, shown, named
  // "videoWidget", ready to draw: its graphics context is made here, before
  // any player has its sink (see player_library.cpp). One widget serves
  // every player of a view in turn.
  virtual QWidget* makeVideoWidget(QWidget* parent, FrameSizeListener onFrameSize) = 0;
  // Makes a player for the local file, drawing into `video` when given (a
  // widget from `makeVideoWidget`), and starts preparing it. A player
  // released from the same widget lets go of it first, on the players' own
  // threads; the widget's picture is cleared in between. The listener is
  // not called once the handle is released.
  virtual std::unique_ptr<PlayerHandle> startPlayer(const QString& path, QWidget* video,
                                                    PreparedListener onPrepared) = 0;
  // Waits until every released player is gone, and every GStreamer context
  // still being made for a video widget (it shares with the widget's):
  // nothing of a player may outlive the widget it draws into.
  virtual void waitForReleased() = 0;
  // How many released players are still being torn down.
  virtual int releasing() const = 0;

 protected:
  ~PlayerBackend() = default;
};

// The backend: the library's, when the program was linked with it (the
// tests), or else opened from beside the executable on first use. Null
// when it cannot be opened; the reason goes to the log once.
PlayerBackend* playerBackend();

// The backend only if it is already in use: for waiting on released
// players, which need no library opened for the purpose.
PlayerBackend* playerBackendIfLoaded();

// `playerBackend` followed by `PlayerBackend::warmUp`: for a worker thread,
// so that neither happens on the UI thread at the first "Play". Null if the
// library cannot be opened.
PlayerBackend* loadPlayerBackendWarm();

}  // namespace sigilmark::ui

// The library's one entry point.
extern "C" sigilmark::ui::PlayerBackend* sigilmark_player_backend();
