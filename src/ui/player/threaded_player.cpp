#include "ui/player/threaded_player.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/player/gl_context_handoff.h"

namespace sigilmark::ui {

namespace {

// Lives on the player's thread beside the player and passes its answer on:
// the window connects to it, so a queued answer for a window that has gone
// is dropped by Qt rather than delivered to freed memory.
class PlayerAnswers : public QObject {
  Q_OBJECT

 signals:
  void prepared(bool ready, QSize resolution);
};

// The released players still being torn down. Touched on the UI thread only.
struct Releasing {
  quint64 id;
  QThread* thread;
};
std::vector<Releasing>& releasingPlayers() {
  static std::vector<Releasing> players;
  return players;
}

// For each video sink, the moment the last player given it lets go of it:
// the next player takes the sink only then. Touched on the UI thread only.
std::unordered_map<const QVideoSink*, std::shared_future<void>>& sinkHandOvers() {
  static std::unordered_map<const QVideoSink*, std::shared_future<void>> handOvers;
  return handOvers;
}

// A released player's thread has ended: the thread goes.
void reap(quint64 id) {
  auto& players = releasingPlayers();
  const auto found = std::find_if(players.begin(), players.end(),
                                  [id](const Releasing& entry) { return entry.id == id; });
  if (found == players.end()) {
    return;
  }
  const Releasing entry = *found;
  players.erase(found);
  entry.thread->wait();
  delete entry.thread;
}

void waitAtExit() {
  ThreadedPlayer::waitForReleased();
}

}  // namespace

ThreadedPlayer::ThreadedPlayer(const QString& path, QVideoWidget* video,
                               PlayerBackend::PreparedListener onPrepared)
    : _thread(new QThread), _onPrepared(std::move(onPrepared)) {
  static const bool exitHookAdded = [] {
    qAddPostRoutine(waitAtExit);
    return true;
  }();
  (void)exitHookAdded;

  _thread->setObjectName(QStringLiteral("mediaPlayer"));
  _thread->start();
  auto* answers = new PlayerAnswers;
  answers->moveToThread(_thread);
  QMediaPlayer* player = nullptr;
  // Only the player itself is made while the UI thread waits, on a thread
  // that has nothing else to do (a millisecond once the backend is warm), so
  // that the handle has it from the start; everything that can take longer
  // is queued below.
  QMetaObject::invokeMethod(
      answers,
      [answers, &player] {
        player = new QMediaPlayer;
        player->setObjectName(QStringLiteral("mediaPlayer"));
        answers->setParent(player);
      },
      Qt::BlockingQueuedConnection);
  _player = player;
  _answers = answers;
  // Queued to this thread; an answer that arrives after the release is
  // dropped here.
  connect(answers, &PlayerAnswers::prepared, this, [this](bool ready, QSize resolution) {
    if (_thread != nullptr && _onPrepared) {
      _onPrepared(ready, resolution);
    }
  });

  // The widget's sink is taken here: QMediaPlayer::setVideoOutput(widget)
  // asks the widget for it through a call that cannot cross threads.
  QVideoSink* sink = video != nullptr ? video->videoSink() : nullptr;
  std::shared_future<void> previousLetGo;
  if (sink != nullptr) {
    _letGo = std::make_shared<std::promise<void>>();
    auto& handOvers = sinkHandOvers();
    const auto found = handOvers.find(sink);
    if (found != handOvers.end()) {
      previousLetGo = found->second;
    } else {
      connect(sink, &QObject::destroyed, QCoreApplication::instance(),
              [sink] { sinkHandOvers().erase(sink); });
    }
    handOvers[sink] = _letGo->get_future().share();
  }
  // The sink's GStreamer context may still be being made; the pipeline
  // takes it with the sink.
  std::vector<std::shared_future<void>> contexts;
  if (sink != nullptr) {
    contexts = gl_context_handoff::contextsBeingMade();
  }
  const QUrl source = QUrl::fromLocalFile(path);
  QMetaObject::invokeMethod(player, [player, answers, sink, previousLetGo, contexts, source] {
    player->setAudioOutput(new QAudioOutput(player));
    if (sink != nullptr) {
      // A sink is in one pipeline at a time: the player released before this
      // one may still be letting go of it, here and not on the UI thread.
      if (previousLetGo.valid()) {
        previousLetGo.wait();
      }
      for (const std::shared_future<void>& made : contexts) {
        made.wait();
      }
      // That player's last picture is not this one's.
      sink->setVideoFrame(QVideoFrame());
      player->setVideoSink(sink);
    }
    connect(player, &QMediaPlayer::mediaStatusChanged, answers,
            [player, answers](QMediaPlayer::MediaStatus status) {
              if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                emit answers->prepared(
                    true, player->metaData().value(QMediaMetaData::Resolution).toSize());
              } else if (status == QMediaPlayer::InvalidMedia) {
                emit answers->prepared(false, {});
              }
            });
    connect(player, &QMediaPlayer::errorOccurred, answers,
            [answers](QMediaPlayer::Error error, const QString&) {
              if (error != QMediaPlayer::NoError) {
                emit answers->prepared(false, {});
              }
            });
    player->setSource(source);
  });
}

QMediaPlayer* ThreadedPlayer::player() const noexcept {
  return static_cast<QMediaPlayer*>(_player.data());
}

ThreadedPlayer::~ThreadedPlayer() {
  release();
}

void ThreadedPlayer::play() {
  if (QMediaPlayer* player = this->player()) {
    QMetaObject::invokeMethod(player, &QMediaPlayer::play);
  }
}

void ThreadedPlayer::release() {
  if (_thread == nullptr) {
    return;
  }
  static quint64 nextId = 0;
  const quint64 id = ++nextId;
  QThread* thread = std::exchange(_thread, nullptr);
  QMediaPlayer* player = this->player();
  _player = nullptr;
  releasingPlayers().push_back({id, thread});
  connect(thread, &QThread::finished, QCoreApplication::instance(), [id] { reap(id); });
  if (_answers != nullptr) {
    disconnect(_answers, nullptr, this, nullptr);
    _answers = nullptr;
  }
  std::shared_ptr<std::promise<void>> letGo = std::move(_letGo);
  if (player != nullptr) {
    QMetaObject::invokeMethod(player, [player, thread, letGo] {
      // Out of its pipeline before the next player takes it.
      if (player->videoSink() != nullptr) {
        player->setVideoSink(nullptr);
      }
      delete player;
      if (letGo != nullptr) {
        letGo->set_value();
      }
      thread->quit();
    });
  } else {
    thread->quit();
  }
}

void ThreadedPlayer::waitForReleased() {
  while (!releasingPlayers().empty()) {
    reap(releasingPlayers().front().id);
  }
  // A context being made shares with a video widget's.
  gl_context_handoff::waitForContexts();
}

int ThreadedPlayer::releasing() {
  return static_cast<int>(releasingPlayers().size());
}

}  // namespace sigilmark::ui

#include "threaded_player.moc"
