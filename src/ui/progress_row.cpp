/*
 * Shows an operation's progress as a status label above a bar and a cancel button. The constructor
 * builds the row hidden; each render() call then sets its visibility, its text and the mode of the
 * bar from one view. Clicks on the button are not handled here, so the owner connects to
 * cancelButton().
 */
#include "ui/progress_row.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/styled_label.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

namespace {

constexpr int kProgressSteps = 1000;

}  // namespace

ProgressRow::ProgressRow(const QString& objectName, QWidget* parent)
    : QWidget(parent),
      _stage(new StyledLabel(objectName + QStringLiteral("Stage"), AppTextStyles::monoSm(), this)),
      _bar(new QProgressBar(this)),
      _cancel(makeOutlinedButton(objectName + QStringLiteral("Cancel"), home_text::kCancel, this)) {
  setObjectName(objectName);
  _bar->setObjectName(objectName + QStringLiteral("Bar"));
  _bar->setAccessibleName(home_text::kProgressLabel);
  _bar->setRange(0, kProgressSteps);
  _bar->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing::kLineGap);
  layout->addWidget(_stage);
  auto* row = new QHBoxLayout();
  row->setSpacing(spacing::kRowGap);
  row->addWidget(_bar, 1, Qt::AlignVCenter);
  row->addWidget(_cancel);
  layout->addLayout(row);
  setVisible(false);
}

void ProgressRow::render(const viewer::ProgressView& view) {
  setVisible(view.shown);
  _stage->setPlainText(home_text::fromView(view.stage));
  if (view.fraction) {
    // The range is set again because an earlier view may have left the bar busy at 0 to 0. A
    // fraction of 0.256 becomes step 256.
    _bar->setRange(0, kProgressSteps);
    _bar->setValue(static_cast<int>(std::lround(*view.fraction * kProgressSteps)));
  } else if (view.shown) {
    _bar->setRange(0, 0);  // busy: no figure to show
  } else {
    // A hidden row drops the busy range and goes back to empty.
    _bar->setRange(0, kProgressSteps);
    _bar->setValue(0);
  }
}

}  // namespace sigilmark::ui
