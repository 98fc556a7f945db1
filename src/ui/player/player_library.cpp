// The player library's entry: the backend the media view reaches through
// ui/player_backend.h, made of Qt Multimedia's player and video widget.
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <utility>

#include "ui/home_text.h"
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
  QWidget* video() const noexcept override { return _player->video(); }
  void play() override { _player->play(); }
  void release() override { _player->release(); }

 private:
  ThreadedPlayer* _player;
};

class Backend final : public PlayerBackend {
 public:
  QWidget* makeVideoWidget(QWidget* parent, FrameSizeListener onFrameSize) override {
    auto* video = new QVideoWidget(parent);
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
