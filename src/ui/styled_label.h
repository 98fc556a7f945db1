// A text label drawn in one TextStyle: its font, colour and line height.
//
// QLabel has no line height of its own, so the text is laid out as a small
// rich-text document with a fixed line height; the label keeps its plain text
// as its accessible name, so an accessibility client reads the words, not the
// markup.
#pragma once

#include <QLabel>
#include <QString>

#include "ui/app_typography.h"

namespace sigilmark::ui {

class StyledLabel : public QLabel {
  Q_OBJECT

 public:
  StyledLabel(const QString& objectName, const TextStyle& style, QWidget* parent = nullptr);

  // Shows `text` as plain text (no markup is interpreted).
  void setPlainText(const QString& text);
  const QString& plainText() const noexcept { return _plainText; }

  void setTextStyle(const TextStyle& style);
  const TextStyle& textStyle() const noexcept { return _style; }
  // The colour the text is drawn in.
  QColor textColor() const { return _style.color; }

  // A heading names the part of the page below it (accessibility clients
  // read it with the heading role).
  void setHeading(bool heading);
  bool isHeading() const noexcept { return _heading; }

  // A wrapped label takes its height from its width (heightForWidth); its
  // minimum height would otherwise be that of the text at its narrowest,
  // which makes the scrolling page far taller than its content.
  QSize minimumSizeHint() const override;

 private:
  void _render();

  TextStyle _style;
  QString _plainText;
  bool _heading = false;
};

}  // namespace sigilmark::ui
