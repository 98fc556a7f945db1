// The media view: which view each MIME type gets, images shown whole and
// decoded at the size they are shown (here on a screen scaled to 200 %), and
// the player's life: made only by "Play", new at each "Play", released on
// demand, its failure shown in place.
#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "support/ui_fixtures.h"
#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/image_view.h"
#include "ui/media_view.h"
#include "ui/player_backend.h"
#include "ui/styled_label.h"

namespace sigilmark::ui {

using uitest::Files;

namespace {

constexpr int kViewWidth = 600;
constexpr qreal kScale = 2.0;
// Long enough for GStreamer to look at a file, or to tear a player down, on a
// loaded machine under AddressSanitizer (Qt's default of 5 s is not).
constexpr int kPlayerTimeoutMs = 20000;

}  // namespace

class MediaViewTest : public QObject {
  Q_OBJECT

 private:
  // A media view in a window of a fixed width.
  struct Host {
    QWidget window;
    MediaView* view = new MediaView(&window);

    Host() {
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(view);
      layout->addStretch(1);
      window.resize(kViewWidth, 800);
      window.show();
    }
    template <typename T>
    T* find(const char* name) {
      return window.findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) { return find<QWidget>(name)->isVisible(); }
  };

  Files _files;

 private slots:
  void initTestCase() {
    loadAppFonts();
    QCOMPARE(qApp->devicePixelRatio(), kScale);
  }

  void theMimePrefixDecidesExactlyAndWithCase_data() {
    QTest::addColumn<QString>("mime");
    QTest::addColumn<int>("kind");
    QTest::newRow("image/png") << QStringLiteral("image/png") << int(MediaKind::image);
    QTest::newRow("video/mp4") << QStringLiteral("video/mp4") << int(MediaKind::video);
    QTest::newRow("audio/mpeg") << QStringLiteral("audio/mpeg") << int(MediaKind::audio);
    QTest::newRow("Video/mp4") << QStringLiteral("Video/mp4") << int(MediaKind::other);
    QTest::newRow("AUDIO/wav") << QStringLiteral("AUDIO/wav") << int(MediaKind::other);
    QTest::newRow("Image/png") << QStringLiteral("Image/png") << int(MediaKind::other);
    QTest::newRow("blank before") << QStringLiteral(" video/mp4") << int(MediaKind::other);
    QTest::newRow("no slash") << QStringLiteral("video") << int(MediaKind::other);
    QTest::newRow("videos/") << QStringLiteral("videos/x") << int(MediaKind::other);
    QTest::newRow("application/pdf") << QStringLiteral("application/pdf") << int(MediaKind::other);
    QTest::newRow("empty") << QString() << int(MediaKind::other);
  }

  void theMimePrefixDecidesExactlyAndWithCase() {
    QFETCH(QString, mime);
    QFETCH(int, kind);
    QCOMPARE(int(mediaKindOf(mime)), kind);
  }

  void eachTypeGetsItsView_data() {
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("doesNotPlay");
    QTest::addColumn<bool>("play");
    QTest::newRow("image/png") << QStringLiteral("image/png") << true << false << false;
    QTest::newRow("application/pdf") << QStringLiteral("application/pdf") << false << true << false;
    QTest::newRow("Video/mp4") << QStringLiteral("Video/mp4") << false << true << false;
    QTest::newRow("video/mp4") << QStringLiteral("video/mp4") << false << false << true;
    QTest::newRow("audio/wav") << QStringLiteral("audio/wav") << false << false << true;
  }

  void eachTypeGetsItsView() {
    QFETCH(QString, mime);
    QFETCH(bool, image);
    QFETCH(bool, doesNotPlay);
    QFETCH(bool, play);
    Host host;
    const std::string path = _files.file("media.bin", uitest::pngImage(QSize(20, 10)));
    host.view->showMedia(mime, QString::fromStdString(path));
    QCOMPARE(host.shown("mediaImage"), image);
    QCOMPARE(host.shown("mediaDoesNotPlay"), doesNotPlay);
    QCOMPARE(host.shown("playButton"), play);
    QVERIFY(!host.shown("videoFrame"));
    QVERIFY(!host.shown("mediaPlayingAudio"));
    QVERIFY(!host.shown("mediaPlaybackFailed"));
    QVERIFY(host.view->player() == nullptr);
    if (doesNotPlay) {
      QCOMPARE(host.find<StyledLabel>("mediaDoesNotPlay")->plainText(), home_text::kDoesNotPlay);
    }
  }

  void aVideoWithoutAReportedSizeIsDrawnAtSixteenByNine_data() {
    QTest::addColumn<QSize>("reported");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("none") << QSize() << 16.0 / 9.0;
    QTest::newRow("zero") << QSize(0, 0) << 16.0 / 9.0;
    QTest::newRow("zero height") << QSize(640, 0) << 16.0 / 9.0;
    QTest::newRow("4:3") << QSize(640, 480) << 4.0 / 3.0;
    QTest::newRow("portrait") << QSize(1080, 1920) << 1080.0 / 1920.0;
  }

  void aVideoWithoutAReportedSizeIsDrawnAtSixteenByNine() {
    QFETCH(QSize, reported);
    QFETCH(qreal, ratio);
    QCOMPARE(displayAspectRatio(reported), ratio);
    VideoFrame frame;
    frame.setAspectRatio(displayAspectRatio(reported));
    QCOMPARE(frame.heightForWidth(960), qRound(960 / ratio));
  }

  void anImageIsShownWholeAndDecodedAtItsShownSize_data() {
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("decoded");
    // Wider than the view: scaled down to its width, proportions kept; the
    // picture holds the device pixels of that width and no more.
    QTest::newRow("wide") << QSize(3000, 750) << QSize(kViewWidth, 150) << QSize(1200, 300);
    QTest::newRow("tall") << QSize(1500, 3000) << QSize(kViewWidth, 1200) << QSize(1200, 2400);
    // Narrower than the view: its own size, never enlarged when decoded.
    QTest::newRow("small") << QSize(200, 100) << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("between") << QSize(900, 300) << QSize(kViewWidth, 200) << QSize(900, 300);
  }

  void anImageIsShownWholeAndDecodedAtItsShownSize() {
    QFETCH(QSize, stored);
    QFETCH(QSize, shown);
    QFETCH(QSize, decoded);
    Host host;
    const std::string path = _files.file("image.png", uitest::pngImage(stored));
    host.view->showMedia(QStringLiteral("image/png"), QString::fromStdString(path));
    auto* image = host.find<ImageView>("mediaImage");
    QTRY_COMPARE(image->image().size(), decoded);
    QCOMPARE(image->naturalSize(), stored);
    QTRY_COMPARE(image->imageRect().size(), shown);
    QCOMPARE(image->heightForWidth(kViewWidth), shown.height());
    QVERIFY(image->imageRect().left() >= 0);
    QVERIFY(image->imageRect().right() < kViewWidth);
    QCOMPARE(image->image().devicePixelRatio(), kScale);
  }

  void aPhotoIsTurnedByItsOrientationTag() {
    Host host;
    const std::string path = _files.file("turned.jpg", uitest::jpegTurnedQuarter(QSize(400, 100)));
    host.view->showMedia(QStringLiteral("image/jpeg"), QString::fromStdString(path));
    auto* image = host.find<ImageView>("mediaImage");
    QTRY_VERIFY(!image->image().isNull());
    QCOMPARE(image->naturalSize(), QSize(100, 400));
    QCOMPARE(image->image().size(), QSize(100, 400));
    QCOMPARE(image->imageRect().size(), QSize(100, 400));
  }

  void anImageThatCannotBeDecodedSaysSo() {
    Host host;
    const std::string path = _files.file("broken.png", QByteArray("not a picture"));
    host.view->showMedia(QStringLiteral("image/png"), QString::fromStdString(path));
    QTRY_VERIFY(host.shown("mediaImageFailed"));
    QVERIFY(!host.shown("mediaImage"));
    QVERIFY(!host.shown("playButton"));
  }

  void aFileThatCannotPlayShowsTheSentenceUntilPlayIsPressedAgain() {
    Host host;
    const std::string path = _files.file("broken.mp4", QByteArray(4096, 'x'));
    host.view->showMedia(QStringLiteral("video/mp4"), QString::fromStdString(path));
    QVERIFY(host.view->player() == nullptr);

    auto* play = host.find<QPushButton>("playButton");
    QTest::mouseClick(play, Qt::LeftButton);
    QMediaPlayer* first = host.view->player();
    QVERIFY(first != nullptr);
    QCOMPARE(host.view->playerPath(), QString::fromStdString(path));
    QTRY_VERIFY_WITH_TIMEOUT(host.shown("mediaPlaybackFailed"), kPlayerTimeoutMs);
    QCOMPARE(host.find<StyledLabel>("mediaPlaybackFailed")->plainText(),
             home_text::kPlaybackFailed);
    QCOMPARE(host.find<StyledLabel>("mediaPlaybackFailed")->textColor(),
             colors::color(colors::kWarning));
    QVERIFY(!host.shown("videoFrame"));
    // The unprepared player stays until it is released; "Play" stays enabled.
    QCOMPARE(host.view->player(), first);
    QVERIFY(play->isEnabled());

    QPointer<QMediaPlayer> released = first;
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(!host.shown("mediaPlaybackFailed"));
    QVERIFY(host.view->player() != nullptr);
    QVERIFY(host.view->player() != first);
    QTRY_VERIFY_WITH_TIMEOUT(released.isNull(), kPlayerTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(host.shown("mediaPlaybackFailed"), kPlayerTimeoutMs);
  }

  void releasingClearsThePlayerAndTheFailure() {
    Host host;
    const std::string path = _files.file("broken.mp3", QByteArray(4096, 'y'));
    host.view->showMedia(QStringLiteral("audio/mpeg"), QString::fromStdString(path));
    QTest::mouseClick(host.find<QPushButton>("playButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(host.view->playbackFailed(), kPlayerTimeoutMs);
    host.view->releasePlayer();
    QVERIFY(host.view->player() == nullptr);
    QVERIFY(host.view->playerPath().isEmpty());
    QVERIFY(!host.view->playbackFailed());
    QVERIFY(!host.shown("mediaPlaybackFailed"));
  }

  void audioSaysItIsPlayingAndPlayStartsOverWithANewPlayer() {
    Host host;
    const std::string path = _files.file("silence.wav", uitest::wavSilence());
    host.view->showMedia(QStringLiteral("audio/wav"), QString::fromStdString(path));
    QSignalSpy prepared(host.view, &MediaView::playbackPrepared);
    auto* play = host.find<QPushButton>("playButton");
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(!host.shown("mediaPlayingAudio"));
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kPlayerTimeoutMs);
    QCOMPARE(prepared.front().front().toBool(), true);
    QVERIFY(host.shown("mediaPlayingAudio"));
    QCOMPARE(host.find<StyledLabel>("mediaPlayingAudio")->textColor(),
             colors::color(colors::kConfirmed));
    QVERIFY(!host.shown("videoFrame"));
    QPointer<QMediaPlayer> first = host.view->player();
    QTRY_COMPARE_WITH_TIMEOUT(first->playbackState(), QMediaPlayer::PlayingState, kPlayerTimeoutMs);

    // "Play" again: the first player goes, a new one starts from the start.
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(host.view->player() != first.data());
    QVERIFY(!host.shown("mediaPlayingAudio"));
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kPlayerTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 2, kPlayerTimeoutMs);
    QVERIFY(host.shown("mediaPlayingAudio"));
    QCOMPARE(host.view->player()->position() < 1000, true);
  }

  // Stopping and deleting a playing player waits for GStreamer's threads;
  // none of that may happen on the UI thread. The player lives on a thread
  // of its own, release returns with the player still there, and the player
  // is deleted on its thread. A view that goes waits for its released
  // players, which may still draw into its video widgets.
  void aReleasedPlayerGoesOffTheUiThread() {
    playerBackend()->waitForReleased();
    auto host = std::make_unique<Host>();
    const std::string path = _files.file("silence.wav", uitest::wavSilence());
    host->view->showMedia(QStringLiteral("audio/wav"), QString::fromStdString(path));
    QSignalSpy prepared(host->view, &MediaView::playbackPrepared);
    QTest::mouseClick(host->find<QPushButton>("playButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kPlayerTimeoutMs);
    QPointer<QMediaPlayer> player = host->view->player();
    QVERIFY(!player.isNull());
    QVERIFY(player->thread() != QThread::currentThread());

    // A child made on the player's thread tells where the player's children
    // go (QMediaPlayer blocks its own signals while it is deleted). The
    // player's thread is then held until the release has returned here.
    std::atomic<QThread*> deletedOn = nullptr;
    QSemaphore hold;
    QMetaObject::invokeMethod(player, [&deletedOn, &hold, target = player.data()] {
      auto* child = new QObject(target);
      connect(child, &QObject::destroyed,
              [&deletedOn](QObject*) { deletedOn = QThread::currentThread(); });
      hold.acquire();
    });
    host->view->releasePlayer();
    QVERIFY(host->view->player() == nullptr);
    QCOMPARE(playerBackend()->releasing(), 1);
    QCOMPARE(deletedOn.load(), nullptr);
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(deletedOn.load() != nullptr, kPlayerTimeoutMs);
    QVERIFY(deletedOn.load() != QThread::currentThread());

    // A second player, released just before its view goes: the view's end
    // waits until it is gone.
    QTest::mouseClick(host->find<QPushButton>("playButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 2, kPlayerTimeoutMs);
    QPointer<QMediaPlayer> second = host->view->player();
    host->view->releasePlayer();
    host.reset();
    QCOMPARE(playerBackend()->releasing(), 0);
    QVERIFY(second.isNull());
  }

 private:
  // A 4:3 H.264 clip of three seconds, made once with ffmpeg (it comes with
  // the test packages); empty when ffmpeg is missing or fails.
  QString clip() {
    const QString path = QString::fromStdString(_files.path("clip.mp4"));
    if (QFileInfo::exists(path)) {
      return path;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
      return {};
    }
    QProcess make;
    make.start(ffmpeg, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-t"),
                        QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
      return {};
    }
    return path;
  }

 private slots:
  void aVideoPlaysInItsOwnFrameAtItsAspectRatio() {
    const QString clip = this->clip();
    if (clip.isEmpty()) {
      QSKIP("ffmpeg is not installed (scripts/setup-deps.sh --test)");
    }

    Host host;
    host.view->showMedia(QStringLiteral("video/mp4"), clip);
    QSignalSpy prepared(host.view, &MediaView::playbackPrepared);
    QTest::mouseClick(host.find<QPushButton>("playButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kPlayerTimeoutMs);
    QCOMPARE(prepared.front().front().toBool(), true);
    QVERIFY(host.shown("videoFrame"));
    QVERIFY(!host.shown("mediaPlayingAudio"));
    // New pictures keep coming while the UI thread stays free (the frame's
    // size follows the stream without blocking on the sink).
    auto* frame = host.find<VideoFrame>("videoFrame");
    QTRY_COMPARE_WITH_TIMEOUT(frame->aspectRatio(), 4.0 / 3.0, kPlayerTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(host.view->player()->position() > 200, kPlayerTimeoutMs);
    QCOMPARE(frame->height(), frame->heightForWidth(frame->width()));
    // The pictures reach the view's video widget (the player, on its own
    // thread, draws into the widget's sink).
    auto* video = host.find<QVideoWidget>("videoWidget");
    QVERIFY(video != nullptr);
    QCOMPARE(host.view->player()->videoSink(), video->videoSink());
    QSignalSpy pictures(video->videoSink(), &QVideoSink::videoFrameChanged);
    QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 3, kPlayerTimeoutMs);
  }

  // One video widget serves each player in turn, and a sink is in one
  // pipeline at a time: a new player takes it only once the one before has
  // let go of it, which can take hundreds of milliseconds for a playing
  // video. That wait is on the new player's thread: here the first player's
  // thread is held until the second "Play" has returned, and the UI thread
  // must not wait for it (if it did, the hold would only end at its
  // time-out).
  void aNewPlayerWaitsForTheLastOneToLetGoOffTheUiThread() {
    const QString clip = this->clip();
    if (clip.isEmpty()) {
      QSKIP("ffmpeg is not installed (scripts/setup-deps.sh --test)");
    }
    playerBackend()->waitForReleased();
    Host host;
    host.view->showMedia(QStringLiteral("video/mp4"), clip);
    QSignalSpy prepared(host.view, &MediaView::playbackPrepared);
    auto* play = host.find<QPushButton>("playButton");
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kPlayerTimeoutMs);
    auto* video = host.find<QVideoWidget>("videoWidget");
    QVERIFY(video != nullptr);
    QPointer<QMediaPlayer> first = host.view->player();
    QTRY_COMPARE_WITH_TIMEOUT(first->videoSink(), video->videoSink(), kPlayerTimeoutMs);

    QSemaphore hold;
    std::atomic<bool> heldUntilReleased = false;
    QMetaObject::invokeMethod(first, [&hold, &heldUntilReleased] {
      heldUntilReleased = hold.tryAcquire(1, kPlayerTimeoutMs);
    });
    QTest::mouseClick(play, Qt::LeftButton);
    QMediaPlayer* second = host.view->player();
    QVERIFY(second != nullptr && second != first.data());
    QCOMPARE(host.find<QVideoWidget>("videoWidget"), video);
    // The first player still holds the sink: the second has not taken it.
    QVERIFY(second->videoSink() == nullptr);
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kPlayerTimeoutMs);
    QVERIFY2(heldUntilReleased.load(), "the UI thread waited for the held player");

    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 2, kPlayerTimeoutMs);
    QCOMPARE(prepared.back().front().toBool(), true);
    QCOMPARE(second->videoSink(), video->videoSink());
    QSignalSpy pictures(video->videoSink(), &QVideoSink::videoFrameChanged);
    QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 3, kPlayerTimeoutMs);
  }

  void aPlayerReleasedWhilePreparingNeverStarts() {
    Host host;
    const std::string path = _files.file("silence.wav", uitest::wavSilence());
    host.view->showMedia(QStringLiteral("audio/wav"), QString::fromStdString(path));
    QSignalSpy prepared(host.view, &MediaView::playbackPrepared);
    QTest::mouseClick(host.find<QPushButton>("playButton"), Qt::LeftButton);
    QPointer<QMediaPlayer> player = host.view->player();
    QVERIFY(!player.isNull());
    host.view->shutDown();
    QVERIFY(host.view->player() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), kPlayerTimeoutMs);
    QCOMPARE(prepared.count(), 0);
    // Once shut down, "Play" makes no player at all.
    QTest::mouseClick(host.find<QPushButton>("playButton"), Qt::LeftButton);
    QVERIFY(host.view->player() == nullptr);
  }
};

}  // namespace sigilmark::ui

int main(int argc, char** argv) {
  // Every picture here is judged on a screen scaled to 200 %.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  sigilmark::ui::MediaViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "media_view_test.moc"
