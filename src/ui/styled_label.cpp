#include "ui/styled_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <limits>

#include "ui/screen_fonts.h"

namespace sigilmark::ui {

namespace {

QTextOption wrapAnywhere() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  return option;
}

// The text as QTextLayout takes it: a line feed (kept only in a paragraph,
// see viewer/display_text.h) breaks the line, as U+2028 does there.
QString laidOutText(const QString& text) {
  QString shown = text;
  shown.replace(u'\n', QChar::LineSeparator);
  return shown;
}

}  // namespace

StyledLabel::StyledLabel(const QString& objectName, const TextStyle& style, QWidget* parent)
    : QLabel(parent), _style(style) {
  screen_fonts::watchScreens();
  _style = style.forDpi(primaryLogicalDpi());
  setObjectName(objectName);
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFont(_style.font);
  _changed();
}

StyledLabel::~StyledLabel() = default;

void StyledLabel::setPlainText(const QString& text) {
  if (text == _plainText && accessibleName() == text) {
    return;
  }
  _plainText = text;
  setAccessibleName(_plainText);
  _changed();
}

void StyledLabel::setTextStyle(const TextStyle& given) {
  const TextStyle style = given.forDpi(primaryLogicalDpi());
  if (style.font == _style.font && style.size == _style.size &&
      style.lineHeight == _style.lineHeight && style.color == _style.color) {
    return;
  }
  _style = style;
  setFont(_style.font);
  _changed();
}

void StyledLabel::setHeading(bool heading) {
  _heading = heading;
}

void StyledLabel::_changed() {
  _natural = Natural{};
  _heights.fill(Height{});
  _drawn.reset();
  _drawnWidth = -1;
  updateGeometry();
  update();
}

bool StyledLabel::event(QEvent* event) {
  if (event->type() == screen_fonts::dpiChangeEvent()) {
    _followDpi();
  }
  return QLabel::event(event);
}

void StyledLabel::_followDpi() {
  const int dpi = primaryLogicalDpi();
  if (_style.isMadeFor(dpi)) {
    return;
  }
  _style = _style.forDpi(dpi);
  setFont(_style.font);
  _changed();
}

void StyledLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A style sheet or the application may set a font; the style's font wins.
  if (event->type() == QEvent::FontChange && font() != _style.font) {
    setFont(_style.font);
  }
}

qreal StyledLabel::_overhang() const {
  const QFontMetricsF metrics(_style.layoutFont);
  const qreal glyphs = (metrics.ascent() + metrics.descent()) / _style.layoutScale;
  return std::max<qreal>(0.0, (glyphs - linePitch()) / 2.0);
}

StyledLabel::Laid StyledLabel::_layOut(QTextLayout& layout, qreal width) const {
  // In the style's layout font, at its layout scale (see TextStyle): every
  // length inside the layout is that many times the label's.
  const qreal scale = _style.layoutScale;
  layout.setFont(_style.layoutFont);
  layout.setTextOption(wrapAnywhere());
  const QFontMetricsF metrics(_style.layoutFont);
  const qreal pitch = linePitch();
  // The glyph box centred in the line box, as the design's line height does.
  const qreal lead = (pitch - (metrics.ascent() + metrics.descent()) / scale) / 2.0;
  const qreal top = _overhang();
  Laid laid;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width * scale);
    line.setPosition(QPointF(0, (top + laid.lines * pitch + lead) * scale));
    laid.naturalWidth = std::max(laid.naturalWidth, line.naturalTextWidth() / scale);
    ++laid.lines;
  }
  layout.endLayout();
  return laid;
}

std::vector<qreal> StyledLabel::lineTops(int width) const {
  QTextLayout layout(laidOutText(_plainText));
  const Laid laid = _layOut(layout, width);
  std::vector<qreal> tops;
  for (int i = 0; i < laid.lines; ++i) {
    tops.push_back((layout.lineAt(i).y() - layout.lineAt(0).y()) / _style.layoutScale);
  }
  return tops;
}

const StyledLabel::Natural& StyledLabel::_naturalLayout() const {
  if (!_natural.known) {
    QTextLayout layout(laidOutText(_plainText));
    const Laid laid = _layOut(layout, std::numeric_limits<int>::max() / 4);
    _natural = Natural{true, laid.naturalWidth, std::max(1, laid.lines)};
  }
  return _natural;
}

int StyledLabel::heightForWidth(int width) const {
  width = std::max(1, width);
  for (const Height& known : _heights) {
    if (known.width == width) {
      return known.height;
    }
  }
  // At least as wide as the text on one line: only the hard line breaks
  // break it, as at any greater width.
  const Natural& natural = _naturalLayout();
  int lines = natural.lines;
  if (width < natural.width) {
    QTextLayout layout(laidOutText(_plainText));
    lines = std::max(1, _layOut(layout, width).lines);
  }
  const int height = static_cast<int>(std::ceil(lines * linePitch() + 2 * _overhang()));
  _heights[_nextHeight] = Height{width, height};
  _nextHeight = (_nextHeight + 1) % _heights.size();
  return height;
}

QSize StyledLabel::sizeHint() const {
  // The text on one line, as wide as it needs (the layout gives it less when
  // the page is narrower).
  return {static_cast<int>(std::ceil(_naturalLayout().width)), heightForWidth(width())};
}

QSize StyledLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(_style.layoutFont);
  return {static_cast<int>(std::ceil(metrics.maxWidth() / _style.layoutScale)), 0};
}

void StyledLabel::paintEvent(QPaintEvent* /*event*/) {
  if (!_drawn || _drawnWidth != width()) {
    _drawn = std::make_unique<QTextLayout>(laidOutText(_plainText));
    _layOut(*_drawn, width());
    _drawnWidth = width();
  }
  QPainter painter(this);
  painter.setPen(_style.color);
  painter.scale(1.0 / _style.layoutScale, 1.0 / _style.layoutScale);
  _drawn->draw(&painter, QPointF(0, 0));
}

}  // namespace sigilmark::ui
