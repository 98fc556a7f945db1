// player-stall-probe: how long the window's UI thread stops answering while
// the media view lets a playing video go.
//
//   player-stall-probe [--rounds N] VIDEO_FILE
//
// Each round measures the longest gap between two turns of the UI thread's
// event loop (a zero-interval timer notes every turn) across four steps: the
// video shown in a media view, as after an unlock (the view loads the player
// library and warms the media backend up on a worker thread in the first
// round, and makes its video widget), until the widget is there and half a
// second more; the first "Play" (a player made, until it has played for a
// second); a second "Play" (the first player goes, a new one starts and
// plays); and then the release of the playing player (as when an unlock
// discards the media). A gap is a frame the window could not draw.
// Prints each round and the medians. Runs on any display; scripts/
// bench-desktop.sh runs it on a private Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ui/media_view.h"

namespace {

constexpr int kTimeoutMs = 60000;

// The longest time between two turns of the event loop while it runs.
class StallMeter {
 public:
  StallMeter() {
    _tick.setInterval(0);
    QObject::connect(&_tick, &QTimer::timeout, [this] { note(); });
  }
  void start() {
    _longest = 0;
    _clock.start();
    _last = 0;
    _tick.start();
  }
  double stop() {
    note();
    _tick.stop();
    return static_cast<double>(_longest) / 1e6;
  }

 private:
  void note() {
    const qint64 now = _clock.nsecsElapsed();
    _longest = std::max(_longest, now - _last);
    _last = now;
  }
  QTimer _tick;
  QElapsedTimer _clock;
  qint64 _last = 0;
  qint64 _longest = 0;
};

// Runs the event loop until `done` holds; false on time-out.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > kTimeoutMs) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

bool playingPast(const sigilmark::ui::MediaView& view, qint64 positionMs) {
  const QMediaPlayer* player = view.player();
  return player != nullptr && player->playbackState() == QMediaPlayer::PlayingState &&
         player->position() > positionMs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int rounds = 5;
  QString video;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QStringLiteral("--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      video = arg;
    }
  }
  if (video.isEmpty()) {
    std::fprintf(stderr, "usage: player-stall-probe [--rounds N] VIDEO_FILE\n");
    return 2;
  }

  std::vector<double> shown;
  std::vector<double> first;
  std::vector<double> replay;
  std::vector<double> release;
  for (int round = 0; round < rounds; ++round) {
    QWidget window;
    auto* view = new sigilmark::ui::MediaView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.resize(1100, 760);
    window.show();
    auto* play = window.findChild<QPushButton*>(QStringLiteral("playButton"));

    StallMeter meter;
    meter.start();
    view->showMedia(QStringLiteral("video/mp4"), video);
    const bool made = waitFor(
        [&window] { return window.findChild<QWidget*>(QStringLiteral("videoWidget")) != nullptr; });
    QElapsedTimer after;
    after.start();
    waitFor([&after] { return after.elapsed() > 500; });
    shown.push_back(meter.stop());
    if (!made) {
      std::fprintf(stderr, "player-stall-probe: no video widget was made\n");
      return 1;
    }

    meter.start();
    play->click();
    const bool played = waitFor([view] { return playingPast(*view, 1000); });
    first.push_back(meter.stop());
    if (!played) {
      std::fprintf(stderr, "player-stall-probe: the video did not play\n");
      return 1;
    }
    const QMediaPlayer* firstPlayer = view->player();
    meter.start();
    play->click();
    const bool replayed = waitFor(
        [view, firstPlayer] { return view->player() != firstPlayer && playingPast(*view, 500); });
    replay.push_back(meter.stop());
    if (!replayed) {
      std::fprintf(stderr, "player-stall-probe: the second Play did not play\n");
      return 1;
    }

    // The release, and the second after it in which the old player goes.
    meter.start();
    view->releasePlayer();
    QElapsedTimer settle;
    settle.start();
    waitFor([&settle] { return settle.elapsed() > 1000; });
    release.push_back(meter.stop());
    std::printf(
        "round %d: longest stall, media shown %.1f ms, first Play %.1f ms, second Play %.1f ms, "
        "release %.1f ms\n",
        round + 1, shown.back(), first.back(), replay.back(), release.back());
    std::fflush(stdout);
  }
  std::printf(
      "longest UI-thread stall, median of %d: media shown %.1f ms, first Play %.1f ms, second "
      "Play %.1f ms, release %.1f ms\n",
      rounds, median(shown), median(first), median(replay), median(release));
  return 0;
}
