// A QMediaPlayer on a thread of its own.
//
// Stopping and deleting a playing QMediaPlayer waits for GStreamer's
// streaming threads to wind down: some 300 ms for a playing video on the
// test machines (setVideoOutput(nullptr) and stop() each), longer for a
// second "Play" that released one player and made the next. A player moved
// to another thread only to be deleted there crashes on its timers, so each
// player is made on a thread of its own and lives there; all of that waits
// there and the window keeps drawing. The window talks to the player only
// through this object: its calls are queued to the player's thread and the
// player's answer comes back queued. The players of one video widget take
// its sink in turn: a new player waits, on its own thread, until the one
// released before it has let go of the sink.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <future>
#include <memory>

#include "ui/player_backend.h"

class QMediaPlayer;
class QThread;
class QVideoWidget;

namespace sigilmark::ui {

class ThreadedPlayer : public QObject {
 public:
  // Makes a player for the local file on a new thread, with an audio output
  // and, when `video` is given, drawing into it; preparing starts at once.
  // Waits only for the player to be made (a millisecond once the backend is
  // warm), not for the sink or the preparing.
  ThreadedPlayer(const QString& path, QVideoWidget* video,
                 PlayerBackend::PreparedListener onPrepared);
  // Releases the player if `release` was not called.
  ~ThreadedPlayer() override;

  QMediaPlayer* player() const noexcept;
  void play();
  // See PlayerHandle::release. The listener is not called afterwards.
  void release();

  static void waitForReleased();
  static int releasing();

 private:
  QThread* _thread;
  // A QMediaPlayer (QPointer needs the complete type).
  QPointer<QObject> _player;
  QObject* _answers = nullptr;
  // Kept when drawing into a widget: set once the player has let go of the
  // widget's sink.
  std::shared_ptr<std::promise<void>> _letGo;
  PlayerBackend::PreparedListener _onPrepared;
};

}  // namespace sigilmark::ui
