// A QMediaPlayer on a thread of its own.
//
// Stopping and deleting a playing QMediaPlayer waits for GStreamer's
// streaming threads to wind down: some 300 ms for a playing video on the
// test machines, longer for a second "Play" that released one player and
// made the next. With each player on a thread of its own, all of that waits
// there and the window keeps drawing. The window talks to the player only
// through this object: its calls are queued to the player's thread and the
// player's answer comes back queued as `prepared`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

class QMediaPlayer;
class QThread;
class QVideoWidget;

namespace sigilmark::ui {

class ThreadedPlayer : public QObject {
  Q_OBJECT

 public:
  // Makes a player for the local file on a new thread, with an audio output
  // and, when `video` is given, drawing into it; preparing starts at once.
  // Waits only for the player to be made, not prepared.
  ThreadedPlayer(const QString& path, QVideoWidget* video, QObject* parent = nullptr);
  // Releases the player if `release` was not called.
  ~ThreadedPlayer() override;

  // The player, which lives on its own thread: read its state, call
  // nothing on it from here. Null once released.
  QMediaPlayer* player() const noexcept;

  // The video widget given at the start; null for audio and once released.
  QVideoWidget* video() const noexcept;

  // Starts playback (queued to the player's thread).
  void play();

  // Lets the player go without waiting: it is stopped and deleted on its
  // thread, which then ends. The video widget it drew into is deleted after
  // the player, on the UI thread; until then it must stay alive, so the
  // caller hides it and leaves it to this.
  void release();

  // Waits until every released player is gone and their video widgets are
  // deleted. For the application's end and for a screen that goes: nothing
  // of a player may outlive the widgets it draws into.
  static void waitForReleased();
  // How many released players are still being torn down.
  static int releasing();

 signals:
  // Preparing ended: `ready` when the media can play, with the video's
  // size as the file states it (empty when unknown or not video).
  void prepared(bool ready, QSize resolution);

 private:
  QThread* _thread;
  // A QMediaPlayer and a QVideoWidget (QPointer needs the complete types).
  QPointer<QObject> _player;
  QObject* _answers = nullptr;
  QPointer<QObject> _video;
};

}  // namespace sigilmark::ui
