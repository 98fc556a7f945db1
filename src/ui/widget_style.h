// The window's look beyond its text styles: the dark palette, the buttons
// (filled for the primary actions, outlined for the others) and the panels.
#pragma once

#include <QFrame>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QString>

namespace sigilmark::ui {

// The toolkit's style with the few hints the window changes: the key field
// masks with U+2022, a character both embedded families have (the default
// mask character is in neither, and no other family stands in).
class ViewerStyle : public QProxyStyle {
 public:
  static constexpr int kPasswordCharacter = 0x2022;

  explicit ViewerStyle(QStyle* base);
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

// The dark palette built from the colour tokens.
QPalette darkPalette();

// The style sheet of the whole window: buttons, the key field, the page.
QString windowStyleSheet();

// A button whose accessible name is its text (Qt's default: none is set).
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

}  // namespace sigilmark::ui
