// Playback in the real window, on a real X display (Xvfb) with Qt's GStreamer
// backend: the media is made at test time with ffmpeg, sealed into packages,
// unlocked through the page's controls and played with "Play".
//
// Run by ctest inside tests/desktop/with_desktop.sh. Widgets are found by
// their objectName; every wait is for a condition.
#include <QApplication>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVideoSink>
#include <QVideoWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/crypto/archive_encryption_handler.h"
#include "core/crypto/crypto_init.h"
#include "domain/export/proof_package_restorer.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "ui/home_text.h"
#include "ui/media_view.h"
#include "ui/qt_worker.h"
#include "ui/styled_label.h"
#include "ui/viewer_app.h"
#include "ui/viewer_home.h"
#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

namespace {

namespace fs = std::filesystem;
using namespace sigilmark;

constexpr int kPlayTimeoutMs = 30'000;
constexpr int kUnlockTimeoutMs = 60'000;
const std::string kKey = "harbour-wall-4417";

// The media the tests play, made by ffmpeg from its own test sources: a few
// seconds of each container and codec the viewer is expected to play.
struct MediaRecipe {
  const char* file;
  const char* mime;
  QStringList ffmpegArguments;
};

const std::vector<MediaRecipe>& mediaRecipes() {
  static const QStringList video = {
      "-f",        "lavfi",   "-i",        "testsrc2=size=320x180:rate=25",
      "-f",        "lavfi",   "-i",        "sine=frequency=440:sample_rate=44100",
      "-t",        "6",       "-c:v",      "libx264",
      "-pix_fmt",  "yuv420p", "-preset",   "ultrafast",
      "-c:a",      "aac",     "-shortest", "-movflags",
      "+faststart"};
  static const QStringList tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                   "-t", "6"};
  static const std::vector<MediaRecipe> recipes = {
      {"clip.mp4", "video/mp4", video},
      {"clip.m4a", "audio/mp4", tone + QStringList{"-c:a", "aac"}},
      {"clip.mp3", "audio/mpeg", tone + QStringList{"-c:a", "libmp3lame"}},
      {"clip.wav", "audio/wav", tone + QStringList{"-c:a", "pcm_s16le"}},
  };
  return recipes;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One window as the entry makes it, with dialogs the test answers.
struct Window {
  Window()
      : session(viewer::buildViewerSession(
            package::ProofPackageRestorer(crypto::DefaultArchiveEncryptionHandler{}), worker)),
        app(*session, &dialogs) {
    app.resize(ui::kInitialWidth, ui::kInitialHeight);
    app.show();
  }
  ~Window() { app.close(); }

  template <typename T>
  T* find(const char* name) const {
    return app.findChild<T*>(QString::fromLatin1(name));
  }
  ui::MediaView* mediaView() const { return app.home().mediaView(); }
  QMediaPlayer* player() const { return mediaView()->player(); }

  ui::QtWorker worker;
  viewer::ScriptedFileDialogs dialogs;
  std::unique_ptr<viewer::ViewerSession> session;
  ui::ViewerApp app;
};

bool playing(const QMediaPlayer* player) {
  return player != nullptr && player->playbackState() == QMediaPlayer::PlayingState &&
         player->position() > 0;
}

}  // namespace

class PlaybackTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void reachesPlaying_data();
  void reachesPlaying();
  void playTwiceStartsOverWithANewPlayer();
  void theVideoWidgetIsReadyToDrawBeforeAPlayerHasItsSink();
  void windowClosedAsItsVideoWidgetIsMadeGoesCleanly();
  void undecodableMediaShowsTheFailureSentence();
  void dateStampCheckKeepsPlaying();
  void newUnlockEndsPlayback();

 private:
  // Chooses the package in the (scripted) dialog, types the key and presses
  // "Open"; returns once the media panel shows.
  void unlock(Window& window, const fs::path& package);
  void play(Window& window);
  // Unlocks the package of `file` and plays it; returns once it plays.
  void playUnlocked(Window& window, const char* file);
  fs::path packageFor(const char* file) const;

  std::unique_ptr<testing::TempDir> _folder;
};

void PlaybackTest::initTestCase() {
  crypto::init();
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is missing (scripts/setup-deps.sh --test installs it)");
  _folder = std::make_unique<testing::TempDir>("sigilmark_playback_");

  std::vector<MediaRecipe> all = mediaRecipes();
  for (const MediaRecipe& recipe : all) {
    const fs::path media = *_folder / recipe.file;
    QProcess process;
    process.start(ffmpeg, QStringList{"-hide_banner", "-loglevel", "error", "-y"} +
                              recipe.ffmpegArguments +
                              QStringList{QString::fromStdString(media.string())});
    QVERIFY(process.waitForFinished(120'000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
  }
  // An "MP4" that is no video at all: noise with a plausible name and type.
  std::vector<std::uint8_t> noise = testing::patternMedia(64 * 1024, 7);
  std::ofstream(*_folder / "noise.mp4", std::ios::binary)
      .write(reinterpret_cast<const char*>(noise.data()),
             static_cast<std::streamsize>(noise.size()));
  all.push_back({"noise.mp4", "video/mp4", {}});

  for (const MediaRecipe& recipe : all) {
    const std::vector<std::uint8_t> media = readBytes(*_folder / recipe.file);
    QVERIFY(!media.empty());
    testing::PackageRecipe packageRecipe;
    packageRecipe.key = kKey;
    packageRecipe.mime = recipe.mime;
    packageRecipe.innerMeta = {{"title", recipe.file}, {"download_name", recipe.file}};
    const fs::path package = packageFor(recipe.file);
    const std::string sealed = testing::writeSealedPackage(
        package, packageRecipe, media.size(),
        [&media](std::uint64_t offset, std::span<std::uint8_t> out) {
          std::copy_n(media.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        });
    QVERIFY(!sealed.empty());
  }
}

fs::path PlaybackTest::packageFor(const char* file) const {
  return *_folder / (std::string(file) + ".dvnproof");
}

void PlaybackTest::unlock(Window& window, const fs::path& package) {
  window.dialogs.queueAnswer(package.string());
  auto* choose = window.find<QPushButton>("chooseButton");
  QVERIFY(choose != nullptr);
  QTRY_VERIFY(choose->isEnabled());
  QTest::mouseClick(choose, Qt::LeftButton);
  auto* open = window.find<QPushButton>("openButton");
  QVERIFY(open != nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled() && window.session->preview().has_value(),
                           kUnlockTimeoutMs);

  auto* key = window.find<QLineEdit>("keyField");
  QVERIFY(key != nullptr);
  key->setText(QString::fromStdString(kKey));
  QTest::mouseClick(open, Qt::LeftButton);
  // The media panel is made by the unlock that first shows it.
  const auto panelShown = [&window] {
    auto* panel = window.find<QWidget>("mediaPanel");
    return panel != nullptr && panel->isVisible();
  };
  QTRY_VERIFY_WITH_TIMEOUT(panelShown() && open->isEnabled(), kUnlockTimeoutMs);
}

void PlaybackTest::play(Window& window) {
  auto* button = window.find<QPushButton>("playButton");
  QVERIFY(button != nullptr);
  QTRY_VERIFY(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
}

void PlaybackTest::playUnlocked(Window& window, const char* file) {
  unlock(window, packageFor(file));
  if (QTest::currentTestFailed()) {
    return;
  }
  play(window);
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()), kPlayTimeoutMs);
}

void PlaybackTest::reachesPlaying_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("video");
  for (const MediaRecipe& recipe : mediaRecipes()) {
    QTest::newRow(recipe.file) << QString::fromLatin1(recipe.file)
                               << QString::fromLatin1(recipe.mime).startsWith("video/");
  }
}

void PlaybackTest::reachesPlaying() {
  QFETCH(QString, file);
  QFETCH(bool, video);
  Window window;
  unlock(window, packageFor(file.toLatin1().constData()));
  if (QTest::currentTestFailed()) {
    return;
  }
  QVERIFY2(window.player() == nullptr, "a player exists before Play");
  play(window);
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()), kPlayTimeoutMs);
  QVERIFY(window.mediaView()->playerPrepared());
  QVERIFY(!window.mediaView()->playbackFailed());

  auto* picture = window.find<QVideoWidget>("videoWidget");
  auto* playingAudio = window.find<ui::StyledLabel>("mediaPlayingAudio");
  QVERIFY(playingAudio != nullptr);
  // The video widget is made for the first video played, and only shown for one.
  QCOMPARE(picture != nullptr && picture->isVisible(), video);
  QCOMPARE(playingAudio->isVisible(), !video);
  if (!video) {
    QCOMPARE(playingAudio->plainText(), ui::home_text::kPlayingAudio);
  }
  QCOMPARE(window.player()->error(), QMediaPlayer::NoError);
}

void PlaybackTest::playTwiceStartsOverWithANewPlayer() {
  Window window;
  playUnlocked(window, "clip.mp4");
  if (QTest::currentTestFailed()) {
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()) && window.player()->position() > 1000,
                           kPlayTimeoutMs);
  QPointer<QMediaPlayer> first = window.player();
  const qint64 firstPosition = first->position();

  play(window);
  QVERIFY2(window.player() != first.data(), "the second Play kept the first player");
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()), kPlayTimeoutMs);
  QVERIFY2(window.player()->position() < firstPosition,
           "the second player did not start from the beginning");
  // The first player is released, not kept playing beside the second.
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull() || first->playbackState() != QMediaPlayer::PlayingState,
                           kPlayTimeoutMs);
}

// A video widget draws through a graphics context of its own, which it hands
// to its sink when it is made. Made while a player already held the sink, as
// a widget first drawn with the first picture is, it rebuilt the player's
// running pipeline from the UI thread: the window stood still for 300-400 ms
// at every "Play". The widget is ready to draw before a player has its sink,
// and the one widget shows each player's pictures in turn.
void PlaybackTest::theVideoWidgetIsReadyToDrawBeforeAPlayerHasItsSink() {
  Window window;
  unlock(window, packageFor("clip.mp4"));
  if (QTest::currentTestFailed()) {
    return;
  }
  play(window);
  auto* video = window.find<QVideoWidget>("videoWidget");
  QVERIFY(video != nullptr);
  QVERIFY2(video->videoSink()->rhi() != nullptr,
           "the video widget had no graphics context when the player was made");
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()), kPlayTimeoutMs);
  QCOMPARE(window.player()->videoSink(), video->videoSink());
  QSignalSpy pictures(video->videoSink(), &QVideoSink::videoFrameChanged);
  QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 3, kPlayTimeoutMs);

  QPointer<QMediaPlayer> first = window.player();
  play(window);
  QCOMPARE(window.find<QVideoWidget>("videoWidget"), video);
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kPlayTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(playing(window.player()), kPlayTimeoutMs);
  QCOMPARE(window.player()->videoSink(), video->videoSink());
  pictures.clear();
  QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 3, kPlayTimeoutMs);
  QVERIFY(video->isVisible());
}

// GStreamer's OpenGL context for the video widget's sink is made on a thread
// of its own, sharing with the widget's context, after the widget's first
// update. A window closed at once, while that context is still being made,
// waits for it before its widget and the shared context go.
void PlaybackTest::windowClosedAsItsVideoWidgetIsMadeGoesCleanly() {
  for (int round = 0; round < 3; ++round) {
    auto window = std::make_unique<Window>();
    unlock(*window, packageFor("clip.mp4"));
    if (QTest::currentTestFailed()) {
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(window->find<QVideoWidget>("videoWidget") != nullptr, kPlayTimeoutMs);
    window.reset();
  }
}

void PlaybackTest::undecodableMediaShowsTheFailureSentence() {
  Window window;
  unlock(window, packageFor("noise.mp4"));
  if (QTest::currentTestFailed()) {
    return;
  }
  play(window);
  auto* failed = window.find<ui::StyledLabel>("mediaPlaybackFailed");
  QVERIFY(failed != nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(failed->isVisible(), kPlayTimeoutMs);
  QCOMPARE(failed->plainText(), ui::home_text::kPlaybackFailed);
  QVERIFY(window.mediaView()->playbackFailed());
  QVERIFY(!playing(window.player()));
  // The verification and the save stay available.
  QVERIFY(window.find<QPushButton>("saveButton")->isEnabled());

  // "Play" again clears the sentence until the new attempt fails as well.
  play(window);
  QVERIFY(!window.mediaView()->playbackFailed());
  QTRY_VERIFY_WITH_TIMEOUT(failed->isVisible(), kPlayTimeoutMs);
}

void PlaybackTest::dateStampCheckKeepsPlaying() {
  Window window;
  playUnlocked(window, "clip.mp4");
  if (QTest::currentTestFailed()) {
    return;
  }
  QPointer<QMediaPlayer> player = window.player();

  auto* dateStamp = window.find<QPushButton>("dateStampButton");
  QVERIFY(dateStamp != nullptr && dateStamp->isEnabled());
  QTest::mouseClick(dateStamp, Qt::LeftButton);
  // The check ran (the package has no record, so it ends without the
  // network) and the page was redrawn at both notifications.
  QTRY_VERIFY_WITH_TIMEOUT(!window.session->busy() && dateStamp->isEnabled(), kUnlockTimeoutMs);
  QVERIFY(window.session->checks().size() == 3);
  QVERIFY(window.session->checks()[2].status != viewer::CheckStatus::unchecked);

  QVERIFY2(!player.isNull() && window.player() == player.data(),
           "the date-stamp check replaced the player");
  const qint64 before = player->position();
  QTRY_VERIFY_WITH_TIMEOUT(player->position() > before, kPlayTimeoutMs);
  QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
}

void PlaybackTest::newUnlockEndsPlayback() {
  Window window;
  playUnlocked(window, "clip.mp4");
  if (QTest::currentTestFailed()) {
    return;
  }
  QPointer<QMediaPlayer> player = window.player();

  auto* open = window.find<QPushButton>("openButton");
  QTest::mouseClick(open, Qt::LeftButton);
  // The unlock discards the media: the player goes at that notification.
  QTRY_VERIFY(window.player() != player.data());
  QTRY_VERIFY_WITH_TIMEOUT(player.isNull() || player->playbackState() != QMediaPlayer::PlayingState,
                           kPlayTimeoutMs);
  // The new unlock succeeds and offers "Play" again, with no player yet.
  QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled() && window.session->verified().has_value(),
                           kUnlockTimeoutMs);
  QVERIFY(window.player() == nullptr);
}

QTEST_MAIN(PlaybackTest)
#include "playback_test.moc"
