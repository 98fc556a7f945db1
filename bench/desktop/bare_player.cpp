// bare-player: the smallest Qt program that plays a video file the way the
// viewer does (QMediaPlayer with an audio output, drawn by a QVideoWidget in
// a window of the viewer's size): the baseline of the playback memory
// benchmark.
//   bare-player FILE
#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare-player FILE\n");
    return 2;
  }
  QVideoWidget video;
  video.setWindowTitle(QStringLiteral("Bare player"));
  video.resize(1100, 760);
  video.show();
  QMediaPlayer player;
  QAudioOutput audio;
  player.setAudioOutput(&audio);
  player.setVideoOutput(&video);
  player.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  player.play();
  return QApplication::exec();
}
