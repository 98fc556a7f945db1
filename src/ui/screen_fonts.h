// Text at the same logical pixel size on every screen.
//
// A text style's sizes are logical pixels, but a QFont keeps points, which Qt
// turns into pixels at the logical DPI of the screen a widget is on: a font
// made for the primary screen is drawn too large or too small on a screen of
// another logical DPI (with Qt's device pixel scaling off or rounding, the
// logical DPI carries the desktop's text scale).
//
// A standard widget (a button, a line edit, the window, whose font the
// widgets without a style inherit) is painted in its font at its own screen's
// DPI, so ScreenFont makes that font again for the widget's screen:
// - when its window moves to another screen, after QEvent::ScreenChangeInternal,
//   which Qt sends to every widget of the window;
// - when its screen's logical DPI (or the primary screen's, see makeFont)
//   changes, after dpiChangeEvent(), which watchScreens() sends to every
//   widget of the windows concerned (Qt 6.4 tells the widgets nothing then);
// - when it is shown, in case it was made before its window had a screen.
// A new widget that draws text takes its style through ScreenFont::follow:
// inheriting the window's font is not enough, since under the window's style
// sheet Qt gives each widget a copy of its parent's font when polishing it,
// which later changes of the window's font do not reach.
// A StyledLabel lays its text out itself, in a font made for the DPI Qt gives
// a font without a paint device (the primary screen's): that is its pixel
// size wherever it is drawn, and it is made again only after dpiChangeEvent().
#pragma once

#include <QEvent>
#include <QObject>

#include "ui/app_typography.h"

class QWidget;

namespace sigilmark::ui {

namespace screen_fonts {

// The event watchScreens() sends when a screen's logical DPI changes.
QEvent::Type dpiChangeEvent();

// True after an event when a widget may now be on a screen of another
// logical DPI.
bool mayChangeDpi(const QEvent& event);

// Starts watching every screen's logical DPI and which screen is the primary
// one, once per application; a StyledLabel or ScreenFont starts it when made.
void watchScreens();

}  // namespace screen_fonts

// Keeps one standard widget's font at a text style's pixel sizes on the
// screen the widget is on. It is a child of the widget and watches the
// widget's events.
class ScreenFont : public QObject {
  Q_OBJECT

 public:
  // Gives `widget` the font of `style` for its screen, now and after every
  // change of screen or logical DPI. A second call replaces the style.
  static ScreenFont& follow(QWidget& widget, const TextStyle& style);

  // The style as last made for the widget's screen.
  const TextStyle& style() const noexcept { return _style; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ScreenFont(QWidget& widget, const TextStyle& style);
  // Makes the font again when the widget's logical DPI is not the one it
  // was made for (or `always`).
  void _apply(bool always);

  QWidget& _widget;
  TextStyle _style;
};

}  // namespace sigilmark::ui
