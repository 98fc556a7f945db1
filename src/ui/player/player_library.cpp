// The player library's entry: the backend the media view reaches through
// ui/player_backend.h, made of Qt Multimedia's player and video widget.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QOpenGLContext>
#include <QSurface>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>
#include <mutex>
#include <utility>

#include "ui/home_text.h"
#include "ui/player/gl_context_handoff.h"
#include "ui/player/threaded_player.h"
#include "ui/player_backend.h"

namespace sigilmark::ui {
namespace {

class Handle final : public PlayerHandle {
 public:
  explicit Handle(ThreadedPlayer* player) : _player(player) {}
  ~Handle() override {
    _player->release();
    // Not deleted here: the handle may go inside the player's own answer.
    _player->deleteLater();
  }
  QObject* player() const noexcept override { return _player->player(); }
  void play() override { _player->play(); }
  void release() override { _player->release(); }

 private:
  ThreadedPlayer* _player;
};

// A QVideoWidget draws through a QVideoWindow of its own, which makes its
// graphics context (two OpenGL contexts on X11) at its first update and hands
// it to the widget's sink. Qt 6.4's GStreamer sink then rebuilds its element,
// and when a player already holds the sink that means pausing the running
// pipeline and waiting for it to preroll again, on the UI thread: 300-400 ms
// at every "Play", for a window made with a new widget whose first update
// comes with the first picture. Sending the window its first update at once,
// before any player has the sink, makes the context while there is no
// pipeline to rebuild. The window is not reachable through QVideoWidget's
// API: it is the QVideoWindow its constructor made, the one new window of
// that class. A window that draws without a graphics API (a platform with no
// OpenGL, such as the offscreen one) has no context to make, and is left to
// its own first update: an early update there makes a raster backing store
// that Qt 6.4 never frees. The GStreamer context the sink asks for in that
// update is made on a thread of its own (gl_context_handoff.h).
void setUpDrawing(const QList<QWindow*>& windowsBefore) {
  for (QWindow* window : QGuiApplication::allWindows()) {
    if (!windowsBefore.contains(window) && window->surfaceType() != QSurface::RasterSurface &&
        qstrcmp(window->metaObject()->className(), "QVideoWindow") == 0) {
      gl_context_handoff::firstUpdateWithContextAside([window] {
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &update);
      });
    }
  }
}

class Backend final : public PlayerBackend {
 public:
  void warmUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      // A sink starts the media backend (gst_init and the plug-in registry);
      // the default output starts the audio device list.
      const QVideoSink sink;
      (void)QMediaDevices::defaultAudioOutput();
      // The first OpenGL context of the process loads the driver (some
      // 100 ms for Mesa's software one); the video widget's contexts, which
      // have to be made on the UI thread, then cost a few milliseconds.
      if (QOpenGLContext::supportsThreadedOpenGL()) {
        QOpenGLContext context;
        (void)context.create();
      }
    });
  }

  QWidget* makeVideoWidget(QWidget* parent, FrameSizeListener onFrameSize) override {
    const QList<QWindow*> windowsBefore = QGuiApplication::allWindows();
    auto* video = new QVideoWidget(parent);
    setUpDrawing(windowsBefore);
    video->setObjectName(QStringLiteral("videoWidget"));
    video->setAccessibleName(home_text::kVideoLabel);
    video->setAspectRatioMode(Qt::KeepAspectRatio);
    video->show();
    // The size is read from the frame the sink hands over: QVideoSink::
    // videoSize() takes the sink's lock, which Qt 6.4's GStreamer renderer
    // can hold while it waits for the UI thread, and the window would hang
    // at the first picture.
    QObject::connect(video->videoSink(), &QVideoSink::videoFrameChanged, video,
                     [video, onFrameSize = std::move(onFrameSize)](const QVideoFrame& frame) {
                       onFrameSize(video, frame.size());
                     });
    return video;
  }

  std::unique_ptr<PlayerHandle> startPlayer(const QString& path, QWidget* video,
                                            PreparedListener onPrepared) override {
    return std::make_unique<Handle>(
        new ThreadedPlayer(path, qobject_cast<QVideoWidget*>(video), std::move(onPrepared)));
  }

  void waitForReleased() override { ThreadedPlayer::waitForReleased(); }
  int releasing() const override { return ThreadedPlayer::releasing(); }
};

}  // namespace
}  // namespace sigilmark::ui

extern "C" __attribute__((visibility("default"))) sigilmark::ui::PlayerBackend*
sigilmark_player_backend() {
  static sigilmark::ui::Backend backend;
  return &backend;
}
