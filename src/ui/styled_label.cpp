#include "ui/styled_label.h"

#include <QFontMetricsF>
#include <QPalette>
#include <cmath>

namespace sigilmark::ui {

StyledLabel::StyledLabel(const QString& objectName, const TextStyle& style, QWidget* parent)
    : QLabel(parent), _style(style) {
  setObjectName(objectName);
  setWordWrap(true);
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  _render();
}

void StyledLabel::setPlainText(const QString& text) {
  if (text == _plainText && accessibleName() == text) {
    return;
  }
  _plainText = text;
  _render();
}

void StyledLabel::setTextStyle(const TextStyle& style) {
  if (style.font == _style.font && style.size == _style.size &&
      style.lineHeight == _style.lineHeight && style.color == _style.color) {
    return;
  }
  _style = style;
  _render();
}

void StyledLabel::setHeading(bool heading) {
  _heading = heading;
}

QSize StyledLabel::minimumSizeHint() const {
  return {QLabel::minimumSizeHint().width(), 0};
}

void StyledLabel::_render() {
  setFont(_style.font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, _style.color);
  palette.setColor(QPalette::Text, _style.color);
  setPalette(palette);

  // The line box is size × line height. Where that is smaller than the
  // font's own ascent and descent, the glyphs would overhang the label; the
  // overhang is given back as margin so nothing is clipped.
  const qreal lineBox = _style.size * _style.lineHeight;
  const QFontMetricsF metrics(_style.font);
  const qreal overhang = std::max<qreal>(0.0, metrics.ascent() + metrics.descent() - lineBox);
  const int margin = static_cast<int>(std::ceil(overhang / 2.0));
  setContentsMargins(0, margin, 0, margin);

  QString escaped = _plainText.toHtmlEscaped();
  setText(QStringLiteral("<div style=\"line-height:%1px; white-space:pre-wrap;\">%2</div>")
              .arg(QString::number(lineBox, 'f', 3), escaped));
  setAccessibleName(_plainText);
}

}  // namespace sigilmark::ui
