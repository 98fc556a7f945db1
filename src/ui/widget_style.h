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

// The inner spacing of a panel, in logical pixels.
inline constexpr int kPanelPadding = 16;

}  // namespace sigilmark::ui
