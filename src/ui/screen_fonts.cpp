/*
 * Passes changes of logical DPI on to widgets and remakes their fonts to match. watchScreens()
 * ties its connections to one watcher object, and the signals of the screens lead through
 * tellWindowsOn() to an event of the application's own, sent to the widgets. Each ScreenFont
 * filters its widget's events, and _apply() remakes the font when the DPI has changed.
 */
#include "ui/screen_fonts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace sigilmark::ui {

namespace screen_fonts {

namespace {

// Sends dpiChangeEvent() to every widget of the windows on `screen`, or of
// every window when `screen` is the primary one (see makeFont) or none.
void tellWindowsOn(const QScreen* screen) {
  QEvent event(dpiChangeEvent());
  const bool all = screen == nullptr || screen == QGuiApplication::primaryScreen();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!all && window->screen() != screen) {
      continue;
    }
    QCoreApplication::sendEvent(window, &event);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      QCoreApplication::sendEvent(widget, &event);
    }
  }
}

void watch(QScreen* screen, QObject* context) {
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, context,
                   [screen] { tellWindowsOn(screen); });
}

}  // namespace

QEvent::Type dpiChangeEvent() {
  // The type is registered once, on first use, so senders and receivers compare the same number.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool mayChangeDpi(const QEvent& event) {
  return event.type() == QEvent::ScreenChangeInternal || event.type() == QEvent::Show ||
         event.type() == dpiChangeEvent();
}

void watchScreens() {
  // One watcher per application object (a test may make several in turn).
  static QPointer<QObject> watcher;
  // The watcher is a child of the application, so the guarded pointer is null again after that
  // object is gone. Without an application nothing is recorded, and a later call can still start
  // watching.
  if (watcher != nullptr || QCoreApplication::instance() == nullptr) {
    return;
  }
  watcher = new QObject(QCoreApplication::instance());
  for (QScreen* screen : QGuiApplication::screens()) {
    watch(screen, watcher);
  }
  QObject::connect(qApp, &QGuiApplication::screenAdded, watcher,
                   [context = watcher.data()](QScreen* screen) { watch(screen, context); });
  QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, watcher,
                   [] { tellWindowsOn(nullptr); });
}

}  // namespace screen_fonts

ScreenFont::ScreenFont(QWidget& widget, const TextStyle& style)
    : QObject(&widget), _widget(widget), _style(style) {
  screen_fonts::watchScreens();
  widget.installEventFilter(this);
}

ScreenFont& ScreenFont::follow(QWidget& widget, const TextStyle& style) {
  // Only direct children are searched; a deeper search could find the ScreenFont of a nested
  // widget and change the wrong font.
  auto* font = widget.findChild<ScreenFont*>(QString(), Qt::FindDirectChildrenOnly);
  if (font == nullptr) {
    font = new ScreenFont(widget, style);
  } else {
    font->_style = style;
  }
  // Forced, because the widget does not have the new style's font yet, even if the style already
  // fits this DPI.
  font->_apply(true);
  return *font;
}

bool ScreenFont::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &_widget && screen_fonts::mayChangeDpi(*event)) {
    _apply(false);
  }
  // The event is only observed, so the widget still handles it.
  return false;
}

void ScreenFont::_apply(bool always) {
  const int dpi = _widget.logicalDpiY();
  // Showing a widget again on the same screen ends here, without setting its font anew.
  if (!always && _style.isMadeFor(dpi)) {
    return;
  }
  _style = _style.forDpi(dpi);
  _widget.setFont(_style.font);
}

}  // namespace sigilmark::ui
