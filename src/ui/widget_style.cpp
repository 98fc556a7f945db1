#include "ui/widget_style.h"

#include <QVariant>

#include "ui/app_typography.h"

namespace sigilmark::ui {

namespace {

QPushButton* makeButton(const QString& objectName, const QString& text, const char* variant,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(objectName);
  button->setProperty("variant", QString::fromLatin1(variant));
  button->setFont(AppTextStyles::textTheme().labelLarge.font);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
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
  palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 153));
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
  const QColor disabled(255, 255, 255, 97);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return palette;
}

QString windowStyleSheet() {
  // Filled buttons in primary with on-primary text; outlined ones with a thin
  // outline and primary text; disabled ones in on-surface at 12 % and 38 %.
  // A focused control gets a ring in the secondary colour.
  return QStringLiteral(R"(
QPushButton {
  min-height: 40px;
  padding: 0px 24px;
  border-radius: 20px;
}
QPushButton[variant="filled"] {
  background-color: #00D26A;
  color: #000000;
  border: 2px solid #00D26A;
}
QPushButton[variant="filled"]:hover { background-color: #1ADB7B; border-color: #1ADB7B; }
QPushButton[variant="filled"]:pressed { background-color: #00B85C; border-color: #00B85C; }
QPushButton[variant="filled"]:focus { border: 2px solid #03DAC6; }
QPushButton[variant="filled"]:disabled {
  background-color: rgba(255, 255, 255, 31);
  color: rgba(255, 255, 255, 97);
  border-color: transparent;
}
QPushButton[variant="outlined"] {
  background-color: transparent;
  color: #00D26A;
  border: 1px solid rgba(255, 255, 255, 97);
}
QPushButton[variant="outlined"]:hover { background-color: rgba(0, 210, 106, 20); }
QPushButton[variant="outlined"]:pressed { background-color: rgba(0, 210, 106, 31); }
QPushButton[variant="outlined"]:focus { border: 2px solid #03DAC6; }
QPushButton[variant="outlined"]:disabled {
  color: rgba(255, 255, 255, 97);
  border-color: rgba(255, 255, 255, 31);
}
QLineEdit#keyField {
  background-color: #121212;
  color: #FFFFFF;
  border: 1px solid rgba(255, 255, 255, 97);
  border-radius: 4px;
  padding: 8px 10px;
  selection-background-color: #00D26A;
  selection-color: #000000;
}
QLineEdit#keyField:focus { border: 2px solid #00D26A; padding: 7px 9px; }
QFrame[panel="true"] {
  background-color: #1C1C1C;
  border: 1px solid #2A2A2A;
}
QProgressBar {
  background-color: #2A2A2A;
  border: none;
  border-radius: 2px;
  max-height: 4px;
}
QProgressBar::chunk { background-color: #00D26A; border-radius: 2px; }
QScrollArea { border: none; }
)");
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
