// A progress row: what is being done, a bar and "Cancel". It draws one
// viewer::ProgressView; a view without a figure shows a busy bar.
#pragma once

#include <QString>
#include <QWidget>

#include "viewer/home_presenter.h"

class QProgressBar;
class QPushButton;

namespace sigilmark::ui {

class StyledLabel;

class ProgressRow : public QWidget {
  Q_OBJECT

 public:
  // Children are named `objectName` + "Stage", "Bar" and "Cancel".
  ProgressRow(const QString& objectName, QWidget* parent);

  void render(const viewer::ProgressView& view);

  QPushButton* cancelButton() const noexcept { return _cancel; }
  QProgressBar* bar() const noexcept { return _bar; }
  StyledLabel* stage() const noexcept { return _stage; }

 private:
  StyledLabel* _stage;
  QProgressBar* _bar;
  QPushButton* _cancel;
};

}  // namespace sigilmark::ui
