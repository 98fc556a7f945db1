// The window's look beyond its text styles: the dark palette, the buttons
// (filled for the primary actions, outlined for the others), the key field,
// the panels and the progress bars, all drawn by one style from the colour
// tokens (no style sheet: it would wrap every widget's polish, size and
// painting, and the window's first frame pays for that).
#pragma once

#include <QFrame>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QString>
#include <memory>

namespace sigilmark::ui {

class BusyBarFrames;

// The toolkit's style (Fusion) with the window's own controls drawn over it.
// A widget opts in through a dynamic property, so any other widget (the
// toolkit's own file dialog, say) keeps the toolkit's look:
// - a QPushButton with "variant" "filled" or "outlined": a pill 40 px high
//   with 24 px beside its label, in primary (filled) or outlined in white at
//   38 % with a primary label; hover, pressed, focus (a 2 px ring in the
//   secondary colour) and disabled each have their colours;
// - a QLineEdit with "variant" "outlined": an outline of radius 4 around the
//   text with 8 px above and below it and 10 px beside it, 2 px in primary
//   while the field has focus, its text in white at 88 %;
// - a QFrame with "panel" true: the panel fill inside a 1 px border;
// and every QProgressBar: a track 4 px high in the panel-border colour with
// the done part in primary, ends rounded, no text.
// The key field masks with U+2022, a character both embedded families have
// (the default mask character is in neither, and no other family stands in).
class ViewerStyle : public QProxyStyle {
 public:
  static constexpr int kPasswordCharacter = 0x2022;

  explicit ViewerStyle(QStyle* base);
  ~ViewerStyle() override;

  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                         const QWidget* widget) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

 private:
  void _drawButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void _drawProgressBar(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;

  // Moves the busy bars (no figure to show) on.
  std::unique_ptr<BusyBarFrames> _busyBars;
};

// The dark palette built from the colour tokens.
QPalette darkPalette();

// A button whose accessible name is its text (Qt's default: none is set),
// with a pointing-hand cursor.
QPushButton* makeFilledButton(const QString& objectName, const QString& text, QWidget* parent);
QPushButton* makeOutlinedButton(const QString& objectName, const QString& text, QWidget* parent);

// A panel: panel fill, a one-pixel border in the panel border colour and
// inner spacing on every side.
QFrame* makePanel(const QString& objectName, QWidget* parent);

// Every gap of the window, in logical pixels, in one table.
namespace spacing {
inline constexpr int kPagePadding = 24;   // around the page
inline constexpr int kPanelGap = 16;      // between the page's rows and panels
inline constexpr int kPanelPadding = 16;  // inside a panel, on every side
inline constexpr int kRowGap = 12;        // between the rows of a panel
inline constexpr int kLineGap = 6;    // between lines of one row (check lines, a stage and its bar)
inline constexpr int kHeaderGap = 6;  // between the title and the tag line
inline constexpr int kSubTitleGap = 10;  // between the tag line and the sub-title
}  // namespace spacing

// The controls' own measures, in logical pixels.
namespace control {
inline constexpr int kButtonHeight = 40;   // at least, inside the border
inline constexpr int kButtonPadding = 24;  // beside a button's label
inline constexpr int kButtonRadius = 20;
inline constexpr int kFilledBorder = 2;    // the same colour as the fill, but on focus
inline constexpr int kOutlinedBorder = 1;  // 2 on focus, as a filled button's ring
inline constexpr int kFocusRing = 2;
inline constexpr int kFieldRadius = 4;
inline constexpr int kFieldBorder = 1;  // 2 in primary while the field has focus
inline constexpr int kFieldFocusBorder = 2;
inline constexpr int kFieldPaddingVertical = 8;     // inside the 1 px border; the text does not
inline constexpr int kFieldPaddingHorizontal = 10;  // move when the border grows on focus
inline constexpr int kPanelBorder = 1;
inline constexpr int kBarHeight = 4;
inline constexpr int kBarRadius = 2;
}  // namespace control

}  // namespace sigilmark::ui
