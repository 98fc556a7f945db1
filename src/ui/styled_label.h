// A text label drawn in one TextStyle: its font, colour and line height.
//
// The text is plain text, laid out here with QTextLayout: every line is
// exactly the style's line height apart (size × line height, 13.125 px for
// monoSm), which Qt's rich-text line height cannot give (it only acts as a
// minimum). Lines break between words, and inside a word that is wider than
// the label, so no text, however long and unbroken, sets the page's width.
// The label keeps its text as its accessible name, so an accessibility
// client reads exactly what is drawn. The text is laid out in the style's
// font made for the DPI a font without a paint device is measured at (the
// primary screen's), which draws it at the style's pixel size and letter
// spacing on every screen (see screen_fonts.h). Qt draws a font at whole
// pixels, so a size with a fraction (monoSm's 10.5 px) is laid out in the
// style's layout font, twice as large, and drawn scaled down by half.
#pragma once

#include <QLabel>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "ui/app_typography.h"

class QTextLayout;

namespace sigilmark::ui {

class StyledLabel : public QLabel {
  Q_OBJECT

 public:
  StyledLabel(const QString& objectName, const TextStyle& style, QWidget* parent = nullptr);
  ~StyledLabel() override;

  // Shows `text` as plain text (no markup is interpreted).
  void setPlainText(const QString& text);
  const QString& plainText() const noexcept { return _plainText; }

  void setTextStyle(const TextStyle& style);
  // The style, its font made for the primary screen's DPI.
  const TextStyle& textStyle() const noexcept { return _style; }
  // The colour the text is drawn in.
  QColor textColor() const { return _style.color; }

  // A heading names the part of the page below it (accessibility clients
  // read it with the heading role).
  void setHeading(bool heading);
  bool isHeading() const noexcept { return _heading; }

  // The distance between two lines, in logical pixels.
  qreal linePitch() const noexcept { return _style.size * _style.lineHeight; }
  // The top of each line laid out at `width`, in logical pixels.
  std::vector<qreal> lineTops(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // As narrow as one character: the label wraps to any width it is given.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Laid {
    int lines = 0;
    qreal naturalWidth = 0;
  };
  // Lays the text out in `layout` at `width`; each line's top at
  // index × pitch, the glyphs centred in their line box.
  Laid _layOut(QTextLayout& layout, qreal width) const;
  // Room above the first line and below the last for glyphs taller than
  // the line box.
  qreal _overhang() const;
  void _changed();
  // Makes the font again after a change of the primary screen's DPI.
  void _followDpi();

  TextStyle _style;
  QString _plainText;
  bool _heading = false;
  // Layouts ask for sizes again and again, and shaping the text is the
  // costly part of each answer, so each answer is kept until the text or the
  // style changes: the text on one line (its width and its count of hard
  // lines, which is the answer at any width at least as wide), the last few
  // heights by width, and the layout last drawn.
  struct Natural {
    bool known = false;
    qreal width = 0;
    int lines = 1;
  };
  const Natural& _naturalLayout() const;
  mutable Natural _natural;
  struct Height {
    int width = -1;
    int height = 0;
  };
  mutable std::array<Height, 4> _heights;
  mutable std::size_t _nextHeight = 0;
  std::unique_ptr<QTextLayout> _drawn;
  int _drawnWidth = -1;
};

}  // namespace sigilmark::ui
