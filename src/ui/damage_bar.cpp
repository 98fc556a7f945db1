/*
 * Paints fractions of the media's length as full-height blocks over a dimmed strip. The spans and
 * their spoken description arrive in one call, which also decides whether the bar shows; painting
 * then maps each fraction to the width of the moment, so a resize needs no new data.
 */
#include "ui/damage_bar.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/app_typography.h"

namespace sigilmark::ui {

namespace {

constexpr int kBarHeight = 8;
// The authentic parts: the neutral line colour, dimmed so that the damage
// stands out.
constexpr int kMutedAlpha = 90;

}  // namespace

DamageBar::DamageBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("damageBar"));
  setAccessibleName(QStringLiteral("Damage map"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DamageBar::setSpans(std::vector<std::pair<double, double>> spans, const QString& sentences) {
  _spans = std::move(spans);
  setAccessibleDescription(sentences);
  setVisible(!_spans.empty());
  update();
}

QSize DamageBar::sizeHint() const {
  return {320, kBarHeight};
}

QSize DamageBar::minimumSizeHint() const {
  // Zero width lets a layout squeeze the bar; the fixed vertical policy holds the height at
  // `kBarHeight`.
  return {0, kBarHeight};
}

void DamageBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = rect();
  QColor muted = colors::color(colors::kNeutralLine);
  muted.setAlpha(kMutedAlpha);
  painter.fillRect(bar, muted);
  const QColor failure = colors::color(colors::kWarning);
  const double width = bar.width();
  for (const auto& [start, end] : _spans) {
    // Rounding is outwards, so a range never loses a partly covered pixel. At width 320, (0.1,
    // 0.25) fills pixels 32 to 79, and the empty range (0.5, 0.5) still fills pixel 160.
    const int left = static_cast<int>(std::floor(start * width));
    // A range too short to see still shows as one pixel.
    const int right = std::max(left + 1, static_cast<int>(std::ceil(end * width)));
    painter.fillRect(QRect(bar.left() + left, bar.top(), right - left, bar.height()), failure);
  }
}

}  // namespace sigilmark::ui
