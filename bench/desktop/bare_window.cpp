// bare-window: the smallest Qt Widgets program that shows a window of the
// viewer's size: the baseline of the first-frame benchmark.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.resize(1100, 760);
  window.show();
  return QApplication::exec();
}
