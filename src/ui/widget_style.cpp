#include "ui/widget_style.h"

#include <QVariant>

#include "ui/app_typography.h"
#include "ui/screen_fonts.h"

namespace sigilmark::ui {

namespace {

QPushButton* makeButton(const QString& objectName, const QString& text, const char* variant,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(objectName);
  button->setProperty("variant", QString::fromLatin1(variant));
  ScreenFont::follow(*button, AppTextStyles::textTheme().labelLarge);
  button->setCursor(Qt::PointingHandCursor);
  // Enter on a focused button presses it, as Space does (QPushButton takes
  // Enter only from an auto-default button).
  button->setAutoDefault(true);
  return button;
}

}  // namespace

ViewerStyle::ViewerStyle(QStyle* base) : QProxyStyle(base) {}

int ViewerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
  if (hint == QStyle::SH_LineEdit_PasswordCharacter) {
    return kPasswordCharacter;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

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
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return palette;
}

namespace {

// "#RRGGBB" for an opaque token, "rgba(r, g, b, a)" for one with alpha.
QString css(QColor color) {
  if (color.alpha() == 255) {
    return color.name(QColor::HexRgb).toUpper();
  }
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

QColor withAlpha(QRgb token, int alpha) {
  QColor color = colors::color(token);
  color.setAlpha(alpha);
  return color;
}

}  // namespace

QString windowStyleSheet() {
  // Filled buttons in primary with on-primary text; outlined ones with a thin
  // outline and primary text; disabled ones in on-surface at 12 % and 38 %.
  // A focused control gets a ring in the secondary colour. Every colour is a
  // token, or a token at an opacity of the toolkit's dark theme.
  using colors::color;
  const QString primary = css(color(colors::kPrimary));
  const QString onPrimary = css(color(colors::kOnPrimary));
  const QString focusRing = css(color(colors::kSecondary));
  const QString outline = css(colors::color(colors::kOutline));
  const QString disabledText = css(colors::color(colors::kDisabledText));
  const QString disabledFill = css(colors::color(colors::kDisabledFill));
  const QString hovered = css(color(colors::kPrimary).lighter(110));
  const QString pressed = css(color(colors::kPrimary).darker(112));
  const QString outlinedHover = css(withAlpha(colors::kPrimary, 20));
  const QString outlinedPressed = css(withAlpha(colors::kPrimary, 31));
  const QString background = css(color(colors::kBackground));
  const QString keyText = css(color(colors::kMediumText));
  const QString panel = css(color(colors::kPanel));
  const QString panelBorder = css(color(colors::kPanelBorder));
  return QStringLiteral(R"(
QPushButton {
  min-height: 40px;
  padding: 0px 24px;
  border-radius: 20px;
}
QPushButton[variant="filled"] {
  background-color: %1;
  color: %2;
  border: 2px solid %1;
}
QPushButton[variant="filled"]:hover { background-color: %3; border-color: %3; }
QPushButton[variant="filled"]:pressed { background-color: %4; border-color: %4; }
QPushButton[variant="filled"]:focus { border: 2px solid %5; }
QPushButton[variant="filled"]:disabled {
  background-color: %6;
  color: %7;
  border-color: transparent;
}
QPushButton[variant="outlined"] {
  background-color: transparent;
  color: %1;
  border: 1px solid %8;
}
QPushButton[variant="outlined"]:hover { background-color: %9; }
QPushButton[variant="outlined"]:pressed { background-color: %10; }
QPushButton[variant="outlined"]:focus { border: 2px solid %5; }
QPushButton[variant="outlined"]:disabled {
  color: %7;
  border-color: %6;
}
QLineEdit#keyField {
  background-color: %11;
  color: %12;
  border: 1px solid %8;
  border-radius: 4px;
  padding: 8px 10px;
  selection-background-color: %1;
  selection-color: %2;
}
QLineEdit#keyField:focus { border: 2px solid %1; padding: 7px 9px; }
QFrame[panel="true"] {
  background-color: %13;
  border: 1px solid %14;
}
QProgressBar {
  background-color: %14;
  border: none;
  border-radius: 2px;
  max-height: 4px;
}
QProgressBar::chunk { background-color: %1; border-radius: 2px; }
QScrollArea { border: none; }
)")
      .arg(primary, onPrimary, hovered, pressed, focusRing, disabledFill, disabledText, outline,
           outlinedHover)
      .arg(outlinedPressed, background, keyText, panel, panelBorder);
}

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
  return panel;
}

}  // namespace sigilmark::ui
