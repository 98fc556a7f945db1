/*
 * Draws buttons, outlined text fields, panels and progress bars in the application's dark theme
 * through a proxy style, and builds the buttons and panels it draws. The factories mark a widget
 * with a dynamic property; the style reads that property at every polish, size, layout and paint
 * call and leaves unmarked buttons, fields and frames to the base style. Sizes and drawing share
 * the helpers in `look`, so an inset added in one place must be matched in the other. Progress
 * bars need no mark. A busy one is registered by its own painting with a shared timer, which
 * requests repaints until the bar is hidden, destroyed or shows a figure.
 */
#include "ui/widget_style.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyleOption>
#include <QTimer>
#include <QVariant>
#include <algorithm>

#include "ui/app_typography.h"
#include "ui/screen_fonts.h"

namespace sigilmark::ui {

namespace {

QPushButton* makeButton(const QString& objectName, const QString& text, const char* variant,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(objectName);
  // Must be set before the widget is first polished: ViewerStyle::polish reads it to turn on hover
  // tracking and the minimum height, and a change made later does not run polish again.
  button->setProperty("variant", QString::fromLatin1(variant));
  ScreenFont::follow(*button, AppTextStyles::textTheme().labelLarge);
  button->setCursor(Qt::PointingHandCursor);
  // Enter on a focused button presses it, as Space does (QPushButton takes
  // Enter only from an auto-default button).
  button->setAutoDefault(true);
  return button;
}

namespace look {

// `none` means that the button or field carries no known mark, so the base style handles it.
enum class Variant { none, filled, outlined };

// Reads the mark afresh on each call. A null widget, an absent property and an unknown name all
// give `none`, so a misspelt variant falls back to the base look without any error.
Variant variantOf(const QWidget* widget) {
  if (widget == nullptr) {
    return Variant::none;
  }
  const QVariant variant = widget->property("variant");
  if (!variant.isValid()) {
    return Variant::none;
  }
  const QString name = variant.toString();
  if (name == QLatin1String("filled")) {
    return Variant::filled;
  }
  if (name == QLatin1String("outlined")) {
    return Variant::outlined;
  }
  return Variant::none;
}

Variant buttonVariant(const QWidget* widget) {
  return qobject_cast<const QPushButton*>(widget) != nullptr ? variantOf(widget) : Variant::none;
}

bool isOutlinedField(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr &&
         variantOf(widget) == Variant::outlined;
}

// The property is needed beside the cast because other widgets, QLabel among them, are QFrames
// too.
bool isPanel(const QWidget* widget) {
  return qobject_cast<const QFrame*>(widget) != nullptr && widget->property("panel").toBool();
}

// `alpha` runs from 0 to 255, not in percent: 31 is about 12 % and 20 about 8 %.
QColor withAlpha(QRgb token, int alpha) {
  QColor color = colors::color(token);
  color.setAlpha(alpha);
  return color;
}

// How a button of one variant looks in one state. Every colour is a token,
// or a token lighter, darker or at an opacity of the toolkit's dark theme.
struct ButtonLook {
  QColor fill;  // under the border as well
  QColor border;
  int borderWidth = 0;
  QColor text;
};

// Works out the look from the state alone and keeps nothing between paints. The disabled colours
// are applied last in each branch, so they override whatever focus chose before them.
ButtonLook buttonLook(Variant variant, QStyle::State state) {
  using colors::color;
  const bool enabled = state.testFlag(QStyle::State_Enabled);
  // A disabled button neither lights up under the pointer nor when pressed.
  const bool hovered = enabled && state.testFlag(QStyle::State_MouseOver);
  const bool pressed = enabled && state.testFlag(QStyle::State_Sunken);
  const bool focused = state.testFlag(QStyle::State_HasFocus);
  ButtonLook look;
  if (variant == Variant::filled) {
    look.fill = color(colors::kPrimary);
    // Pressed is tested before hovered because a button held down by the mouse is normally under
    // the pointer as well; the other order would hide the pressed colour.
    if (pressed) {
      look.fill = look.fill.darker(112);
    } else if (hovered) {
      look.fill = look.fill.lighter(110);
    }
    // Taken after the fill has been adjusted, so without focus the border follows the hover or
    // pressed shade and cannot be seen as a separate edge.
    look.border = focused ? color(colors::kSecondary) : look.fill;
    look.borderWidth = control::kFilledBorder;
    look.text = color(colors::kOnPrimary);
    if (!enabled) {
      look.fill = color(colors::kDisabledFill);
      look.border = Qt::transparent;
      look.text = color(colors::kDisabledText);
    }
    return look;
  }
  look.fill = Qt::transparent;
  if (pressed) {
    look.fill = withAlpha(colors::kPrimary, 31);
  } else if (hovered) {
    look.fill = withAlpha(colors::kPrimary, 20);
  }
  look.border = focused ? color(colors::kSecondary) : color(colors::kOutline);
  // Focus changes the width here, not just the colour. The wider ring takes its room from the
  // label's box, since the button's size is reckoned with the resting border.
  look.borderWidth = focused ? control::kFocusRing : control::kOutlinedBorder;
  look.text = color(colors::kPrimary);
  if (!enabled) {
    look.border = color(colors::kDisabledFill);
    look.text = color(colors::kDisabledText);
  }
  return look;
}

// A box rounded by `radius` with a border of `width` inside its edge: the
// fill reaches the middle of the border (so a transparent border leaves half
// its width unfilled), the border is drawn over it; both antialiased.
void drawRoundedBox(QPainter& painter, const QRectF& outer, qreal radius, const QColor& fill,
                    const QColor& border, int width) {
  // A pen is centred on its path, so the path is moved in by half the width to keep the stroke
  // inside `outer`. With a width of 2 the path lies 1 px in and the stroke covers 0 to 2 px. The
  // radius shrinks by the same half, which leaves the outer edge of the stroke with the full
  // `radius`. A width of 0 leaves the box as it is.
  const qreal half = width / 2.0;
  const QRectF middle = outer.adjusted(half, half, -half, -half);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  if (fill.alpha() != 0) {
    painter.setBrush(fill);
    painter.drawRoundedRect(middle, radius - half, radius - half);
  }
  if (width > 0 && border.alpha() != 0) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, width));
    painter.drawRoundedRect(middle, radius - half, radius - half);
  }
  painter.restore();
}

// The border of a button at rest, which its size allows for whatever its
// state (a focused outlined button's ring is drawn inside the same size).
int restingBorder(Variant variant) {
  return variant == Variant::filled ? control::kFilledBorder : control::kOutlinedBorder;
}

// The label's box: inside the border and the padding beside the label.
QRect buttonContents(const QRect& rect, int borderWidth) {
  return rect.adjusted(borderWidth + control::kButtonPadding, borderWidth,
                       -borderWidth - control::kButtonPadding, -borderWidth);
}

// The field's text box, the same whether its border is 1 px or 2.
QRect fieldContents(const QRect& rect) {
  constexpr int kVertical = control::kFieldBorder + control::kFieldPaddingVertical;
  constexpr int kHorizontal = control::kFieldBorder + control::kFieldPaddingHorizontal;
  return rect.adjusted(kHorizontal, kVertical, -kHorizontal, -kVertical);
}

}  // namespace look

// A busy bar's part moves 8 px a step, 30 steps a second, from where it
// starts at the left.
constexpr int kBusyStepsPerSecond = 30;
// At 30 steps a second this makes 240 px a second, whatever the width of the bar, so a wider bar
// takes longer to cross.
constexpr int kBusyStepPixels = 8;

}  // namespace

// The busy bars drawn lately, each with the time it began to be drawn busy,
// and the one timer that redraws them while any shows.
class BusyBarFrames : public QObject {
 public:
  // One clock serves every bar, each entry keeping its own starting time on it. The interval is a
  // whole number of milliseconds, 1000 / 30 = 33. The timer is not started here; the first busy
  // bar painted starts it.
  BusyBarFrames() {
    _clock.start();
    _timer.setInterval(1000 / kBusyStepsPerSecond);
    connect(&_timer, &QTimer::timeout, this, &BusyBarFrames::_advance);
  }

  // How far the bar's part has moved, in pixels; keeps the bar moving.
  qint64 offset(const QWidget* bar) {
    // The hash is keyed by address, so the entry has to go when the widget is destroyed; otherwise
    // a new bar at the same address would inherit the old starting time. The const_cast is there
    // because a style is handed const widgets, while update() is not const.
    auto found = _since.find(bar);
    if (found == _since.end()) {
      connect(bar, &QObject::destroyed, this, [this, bar] { _since.remove(bar); });
      found = _since.insert(bar, {_clock.elapsed(), QPointer<QWidget>(const_cast<QWidget*>(bar))});
    }
    if (!_timer.isActive()) {
      _timer.start();
    }
    // Reckoned from the clock and not by counting ticks, so a late or dropped tick makes the part
    // jump ahead but not slow down. After 500 ms: 500 * 30 / 1000 = 15 steps, or 120 px. The
    // result grows without limit; the caller wraps it to the bar's width.
    const qint64 steps = (_clock.elapsed() - found->began) * kBusyStepsPerSecond / 1000;
    return steps * kBusyStepPixels;
  }

  // The bar shows a figure again: its part starts at the left next time.
  void stop(const QWidget* bar) {
    // Runs at every paint of a bar with a figure, so it does nothing for a bar that is not
    // registered. The connection goes together with the entry, or each return to busy would add
    // another one.
    if (_since.remove(bar) > 0) {
      disconnect(bar, &QObject::destroyed, this, nullptr);
    }
  }

 private:
  struct Entry {
    qint64 began = 0;
    // Becomes null by itself when the widget is destroyed, so _advance() can test it before use.
    QPointer<QWidget> widget;
  };

  // Asks each visible bar for a repaint and drops the others. update() only schedules the paint,
  // so offset() is not called from inside this loop and `_since` does not change under the
  // iterator.
  void _advance() {
    for (auto it = _since.begin(); it != _since.end();) {
      QWidget* bar = it->widget;
      if (bar == nullptr || !bar->isVisible()) {
        // Hidden: it starts again at the left when it shows.
        if (bar != nullptr) {
          disconnect(bar, &QObject::destroyed, this, nullptr);
        }
        it = _since.erase(it);
        continue;
      }
      bar->update();
      ++it;
    }
    // With no bar left the timer rests, so an idle window is not woken 30 times a second; offset()
    // starts it again.
    if (_since.isEmpty()) {
      _timer.stop();
    }
  }

  QElapsedTimer _clock;
  QTimer _timer;
  QHash<const QWidget*, Entry> _since;
};

ViewerStyle::ViewerStyle(QStyle* base)
    : QProxyStyle(base), _busyBars(std::make_unique<BusyBarFrames>()) {}

// Defined here because deleting the BusyBarFrames needs its full type, which only this file has.
ViewerStyle::~ViewerStyle() = default;

// The base style goes first so that the settings made here are the ones that last.
void ViewerStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (const look::Variant variant = look::buttonVariant(widget); variant != look::Variant::none) {
    // Makes Qt repaint the button when the pointer enters or leaves; buttonLook needs that to show
    // the hover shade.
    widget->setAttribute(Qt::WA_Hover, true);
    // The same height that sizeFromContents gives a label no taller than kButtonHeight, so a tight
    // layout cannot squeeze the button below it.
    widget->setMinimumHeight(control::kButtonHeight + 2 * look::restingBorder(variant));
  } else if (qobject_cast<QProgressBar*>(widget) != nullptr) {
    widget->setMaximumHeight(control::kBarHeight);
  } else if (look::isOutlinedField(widget)) {
    // The line edit paints its own text and selection from its palette, so these colours cannot be
    // set in drawPrimitive, which draws only the box behind them.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colors::color(colors::kMediumText));
    palette.setColor(QPalette::Base, colors::color(colors::kBackground));
    palette.setColor(QPalette::Highlight, colors::color(colors::kPrimary));
    palette.setColor(QPalette::HighlightedText, colors::color(colors::kOnPrimary));
    widget->setPalette(palette);
  }
}

// Puts heights and palette back to Qt's defaults, not to values set before polish, which are not
// kept. An empty QPalette makes the field inherit its colours again.
void ViewerStyle::unpolish(QWidget* widget) {
  if (look::buttonVariant(widget) != look::Variant::none) {
    widget->setMinimumHeight(0);
  } else if (look::isOutlinedField(widget)) {
    widget->setPalette(QPalette());
  } else if (qobject_cast<QProgressBar*>(widget) != nullptr) {
    widget->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  QProxyStyle::unpolish(widget);
}

int ViewerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
  // Answers for every line edit, marked or not; the character shows only in the echo modes that
  // mask the text.
  if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
    return kPasswordCharacter;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize ViewerStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& contentsSize, const QWidget* widget) const {
  if (const look::Variant variant = look::buttonVariant(widget);
      type == CT_PushButton && variant != look::Variant::none) {
    // The resting border is used even while the button has focus, so gaining focus does not resize
    // it and shift the layout.
    const int border = look::restingBorder(variant);
    return QSize(contentsSize.width() + 2 * (control::kButtonPadding + border),
                 std::max(contentsSize.height(), control::kButtonHeight) + 2 * border);
  }
  if (type == CT_LineEdit && look::isOutlinedField(widget)) {
    // Adds back exactly what fieldContents takes off, so the text box ends up as large as the
    // contents asked for.
    constexpr int kVertical = control::kFieldBorder + control::kFieldPaddingVertical;
    constexpr int kHorizontal = control::kFieldBorder + control::kFieldPaddingHorizontal;
    return contentsSize + QSize(2 * kHorizontal, 2 * kVertical);
  }
  if (type == CT_ProgressBar && qobject_cast<const QProgressBar*>(widget) != nullptr) {
    return QSize(contentsSize.width(), control::kBarHeight);
  }
  return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

QRect ViewerStyle::subElementRect(SubElement element, const QStyleOption* option,
                                  const QWidget* widget) const {
  if (element == SE_LineEditContents && look::isOutlinedField(widget)) {
    return look::fieldContents(option->rect);
  }
  if ((element == SE_PushButtonContents || element == SE_PushButtonFocusRect) &&
      look::buttonVariant(widget) != look::Variant::none) {
    // Uses the border of the current state, as _drawButton does, so the reported box is the one
    // the label is drawn in. The inset is the same on opposite sides, so a centred label stays put
    // when the ring widens.
    const look::ButtonLook shown = look::buttonLook(look::buttonVariant(widget), option->state);
    return look::buttonContents(option->rect, shown.borderWidth);
  }
  return QProxyStyle::subElementRect(element, option, widget);
}

void ViewerStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  if (element == PE_PanelLineEdit && look::isOutlinedField(widget)) {
    const bool focused = option->state.testFlag(State_HasFocus);
    // Both borders are drawn inside the same rectangle, so the wider focus border grows inwards
    // and the field keeps its size.
    look::drawRoundedBox(*painter, QRectF(option->rect), control::kFieldRadius,
                         colors::color(colors::kBackground),
                         colors::color(focused ? colors::kPrimary : colors::kOutline),
                         focused ? control::kFieldFocusBorder : control::kFieldBorder);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Each branch draws the whole control and returns, so the base style adds nothing of its own: a
// marked button shows only its text, without an icon, and a progress bar shows no percentage.
void ViewerStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if (element == CE_PushButton && look::buttonVariant(widget) != look::Variant::none) {
    _drawButton(option, painter, widget);
    return;
  }
  if (element == CE_ShapedFrame && look::isPanel(widget)) {
    painter->save();
    // Without a pen, drawRect covers exactly the rectangle; an outline would spill past it. The
    // border is what remains of the first rectangle once the second, smaller one is painted over
    // it.
    painter->setPen(Qt::NoPen);
    painter->setBrush(colors::color(colors::kPanelBorder));
    painter->drawRect(option->rect);
    painter->setBrush(colors::color(colors::kPanel));
    painter->drawRect(option->rect.adjusted(control::kPanelBorder, control::kPanelBorder,
                                            -control::kPanelBorder, -control::kPanelBorder));
    painter->restore();
    return;
  }
  if (element == CE_ProgressBar && qobject_cast<const QProgressBar*>(widget) != nullptr) {
    _drawProgressBar(option, painter, widget);
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void ViewerStyle::_drawButton(const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (button == nullptr) {
    return;
  }
  const look::ButtonLook shown = look::buttonLook(look::buttonVariant(widget), button->state);
  look::drawRoundedBox(*painter, QRectF(button->rect), control::kButtonRadius, shown.fill,
                       shown.border, shown.borderWidth);
  // A copy, because drawItemText takes its colour from a palette role; the label gets the colour
  // of the state without the widget's palette being touched.
  QPalette palette = button->palette;
  palette.setColor(QPalette::ButtonText, shown.text);
  int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
  // Hiding the mnemonic drops the underline but still removes the ampersand from the text. Going
  // through proxy() lets a style wrapped around this one answer instead.
  if (proxy()->styleHint(SH_UnderlineShortcut, button, widget) == 0) {
    flags |= Qt::TextHideMnemonic;
  }
  const QRect contents = look::buttonContents(button->rect, shown.borderWidth);
  proxy()->drawItemText(painter, contents, flags, palette, button->state.testFlag(State_Enabled),
                        button->text, QPalette::ButtonText);
  if (button->state.testFlag(State_HasFocus)) {
    // The toolkit's own focus mark inside the ring, which it draws only
    // after focus moved by keyboard.
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(*button);
    // The copied option brings the rectangle of the whole button, so it is narrowed to the label's
    // box afterwards.
    focus.rect = contents;
    proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
  }
}

void ViewerStyle::_drawProgressBar(const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
  if (bar == nullptr) {
    return;
  }
  const QRectF track(bar->rect);
  look::drawRoundedBox(*painter, track, control::kBarRadius, colors::color(colors::kPanelBorder),
                       Qt::transparent, 0);
  const QColor done = colors::color(colors::kPrimary);
  // Equal ends are how QProgressBar asks for a busy display. The test also keeps the division
  // below from having a span of zero.
  const bool busy = bar->minimum == bar->maximum;
  if (!busy) {
    if (widget != nullptr) {
      _busyBars->stop(widget);
    }
    // Widened to 64 bits before subtracting, since the distance between two int values may not fit
    // in an int.
    const qint64 span = qint64(bar->maximum) - bar->minimum;
    const qint64 reached = qint64(bar->progress) - bar->minimum;
    // Rounded towards zero: a range of 0 to 200 at 50 on a 300 px bar gives 75 px. A progress
    // below the minimum gives a negative width, and then only the track is drawn.
    const int width = static_cast<int>(bar->rect.width() * (double(reached) / double(span)));
    if (width > 0) {
      QRectF part = track;
      part.setWidth(width);
      if (bar->direction == Qt::RightToLeft) {
        // In a right-to-left layout the part keeps its width and grows from the right edge.
        part.moveRight(track.right());
      }
      look::drawRoundedBox(*painter, part, control::kBarRadius, done, Qt::transparent, 0);
    }
    return;
  }
  // No figure: half the track slides along and wraps around, as long as the
  // bar shows and stays busy.
  const int width = bar->rect.width();
  const int chunk = width / 2;
  // Also keeps a width of 0 from reaching the remainder below. Returning before offset() leaves a
  // bar too narrow to show a part unregistered, so it does not run the timer.
  if (widget == nullptr || chunk <= 0) {
    return;
  }
  // This call registers the bar and keeps the timer going, so the animation lasts only as long as
  // the paints reach it.
  const int offset = static_cast<int>(_busyBars->offset(widget) % width);
  painter->save();
  // Both copies of the part may reach past the track, one at each end, and the clip cuts them off
  // there.
  painter->setClipRect(bar->rect);
  look::drawRoundedBox(*painter,
                       QRectF(bar->rect.left() + offset, track.top(), chunk, track.height()),
                       control::kBarRadius, done, Qt::transparent, 0);
  // On a 200 px bar the part is 100 px. After 700 ms it has moved 21 steps, or 168 px; 168 + 100
  // is more than 199, so a second copy is drawn at 168 - 200 + 1 = -31 and shows its last 69 px at
  // the left.
  if (offset + chunk > width - 1) {
    // The part runs off the right end: the rest of it enters at the left.
    look::drawRoundedBox(
        *painter, QRectF(bar->rect.left() + offset - width + 1, track.top(), chunk, track.height()),
        control::kBarRadius, done, Qt::transparent, 0);
  }
  painter->restore();
}

// Colours for the widgets and parts that the base style draws; outlined fields replace some of
// them in polish.
QPalette darkPalette() {
  using colors::color;
  QPalette palette;
  const QColor background = color(colors::kBackground);
  const QColor onSurface = color(colors::kOnSurface);
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::WindowText, onSurface);
  palette.setColor(QPalette::Base, background);
  palette.setColor(QPalette::AlternateBase, color(colors::kPanel));
  palette.setColor(QPalette::Text, onSurface);
  palette.setColor(QPalette::PlaceholderText, color(colors::kHintText));
  palette.setColor(QPalette::Button, color(colors::kPanel));
  palette.setColor(QPalette::ButtonText, onSurface);
  palette.setColor(QPalette::BrightText, color(colors::kError));
  palette.setColor(QPalette::Highlight, color(colors::kPrimary));
  palette.setColor(QPalette::HighlightedText, color(colors::kOnPrimary));
  palette.setColor(QPalette::Link, color(colors::kSecondary));
  palette.setColor(QPalette::LinkVisited, color(colors::kSecondary));
  palette.setColor(QPalette::ToolTipBase, color(colors::kPanel));
  palette.setColor(QPalette::ToolTipText, onSurface);
  palette.setColor(QPalette::Light, color(colors::kPanelBorder));
  palette.setColor(QPalette::Midlight, color(colors::kPanelBorder));
  palette.setColor(QPalette::Mid, color(colors::kPanelBorder));
  palette.setColor(QPalette::Dark, background);
  palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
  const QColor disabled = color(colors::kDisabledText);
  // setColor without a group, as used above, sets all the groups at once, so the disabled colours
  // have to come after those calls or they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return palette;
}

// The variant names passed by this function and the next must match the ones variantOf compares
// with.
QPushButton* makeFilledButton(const QString& objectName, const QString& text, QWidget* parent) {
  return makeButton(objectName, text, "filled", parent);
}

QPushButton* makeOutlinedButton(const QString& objectName, const QString& text, QWidget* parent) {
  return makeButton(objectName, text, "outlined", parent);
}

QFrame* makePanel(const QString& objectName, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(objectName);
  panel->setProperty("panel", true);
  // The style draws the fill and the border; the frame keeps the border's
  // width clear around the content.
  panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  // drawControl insets the fill by the same kPanelBorder; with different values the content would
  // overlap the border or stand off from it.
  panel->setLineWidth(control::kPanelBorder);
  return panel;
}

}  // namespace sigilmark::ui
