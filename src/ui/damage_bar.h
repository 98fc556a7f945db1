// The damage map drawn as one bar: the media's length from left to right,
// the damaged, moved and missing ranges in the failure colour, the authentic
// parts in the muted colour. The bar says nothing the sentences above it do
// not say; its accessible description reads those same sentences.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace sigilmark::ui {

class DamageBar : public QWidget {
  Q_OBJECT

 public:
  explicit DamageBar(QWidget* parent = nullptr);

  // Draws `spans` (the damaged ranges as fractions (start, end) of the
  // media's length; none hides the bar), described by `sentences`.
  void setSpans(std::vector<std::pair<double, double>> spans, const QString& sentences);

  // The damaged ranges as fractions of the media's length, as drawn.
  const std::vector<std::pair<double, double>>& damagedSpans() const noexcept { return _spans; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::pair<double, double>> _spans;
};

}  // namespace sigilmark::ui
