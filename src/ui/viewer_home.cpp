/*
 * Builds the viewer's page of panels and redraws it from a HomeView, leaving the decisions to the
 * HomePresenter it creates. Control runs in a circle: a button, the Enter key or a call from the
 * frame reaches the presenter, the presenter reports a change to its listener, and the listener
 * passes the current view to render. Rows that are seldom needed are only reserved in their layout
 * and made by ifShown when a render first wants them, so widgets created inside a maker must not
 * be touched before that. The last view drawn is kept in _shown, which lets a render notice that
 * an unlock has begun or that media has arrived. Once shutDown has set _closed, render and the
 * calls that come in from the frame do nothing.
 */
#include "ui/viewer_home.h"

#include <QAccessible>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/crypto/secret_text.h"
#include "ui/app_typography.h"
#include "ui/damage_bar.h"
#include "ui/home_text.h"
#include "ui/key_field.h"
#include "ui/media_view.h"
#include "ui/progress_row.h"
#include "ui/screen_fonts.h"
#include "ui/styled_label.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

namespace {

using viewer::Tone;

// The length is passed along, so the conversion does not stop at a zero byte inside the text, and
// an empty string gives an empty QString.
QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The small monospace style in the colour of a tone.
TextStyle monoSmIn(Tone tone) {
  switch (tone) {
    // Plain leaves the switch and takes the style without a colour argument. As there is no
    // default label, a compiler that checks switches over enums can point out a tone added later.
    case Tone::plain:
      break;
    case Tone::neutral:
      return AppTextStyles::monoSm(colors::color(colors::kNeutralLine));
    case Tone::confirmed:
      return AppTextStyles::monoSm(colors::color(colors::kConfirmed));
    case Tone::warning:
      return AppTextStyles::monoSm(colors::color(colors::kWarning));
  }
  return AppTextStyles::monoSm();
}

// Makes a sentence in the warning colour, named `objectName`.
RowSlot<StyledLabel>::Make warningLine(const QString& objectName) {
  // The name is captured by value because the maker runs long after this function has returned, at
  // the first render that shows the row; a captured reference would dangle by then.
  return [objectName](QWidget* parent) {
    return new StyledLabel(objectName, monoSmIn(Tone::warning), parent);
  };
}

bool signerRowShown(const viewer::SignerRowView& row) {
  // The row is worth showing when at least one of its parts has something to show. The forget
  // button is not a reason of its own: a view with only forgetShown set keeps the row hidden. The
  // same test decides in render whether the row is built and in _renderSigner whether it is
  // visible.
  return row.knownSigner || row.rememberShown || row.askingLabel || row.notice.has_value();
}

bool stampRowShown(const viewer::StampRowView& row) {
  return row.stamped || row.note;
}

}  // namespace

ViewerHome::ViewerHome(viewer::ViewerSession& session, viewer::FileDialogs& dialogs,
                       QWidget* parent)
    : QWidget(parent), _session(session), _reportWriter(_reportWorker, "SigilmarkFile Viewer") {
  setObjectName(QStringLiteral("viewerHome"));

  auto* page = new QVBoxLayout(this);
  // The page takes its height from its width: a minimum height would be the
  // height at the narrowest width, far taller than the content.
  page->setSizeConstraint(QLayout::SetNoConstraint);
  page->setContentsMargins(spacing::kPagePadding, spacing::kPagePadding, spacing::kPagePadding,
                           spacing::kPagePadding);
  // A hidden row (the media panel before an unlock) takes no gap.
  page->setSpacing(spacing::kPanelGap);
  page->addLayout(_buildHeader());
  page->addWidget(_buildOpenPanel());
  page->addWidget(_buildVerificationPanel());
  _mediaPanel.reserve(_slots, *page, [this](QWidget*) { return _buildMediaPanel(); });
  page->addLayout(_buildFooter());
  page->addStretch(1);

  // The presenter takes the key field by reference, so the open panel has to be built before this
  // line. The makers and click handlers set up earlier capture only `this` and look up _presenter
  // when they run, which is why they may be written before it exists. The render that closes the
  // constructor draws the starting state without waiting for a change.
  _presenter = viewer::HomePresenter::create(session, dialogs, *_keyField, &_reportWriter);
  _presenter->setChangeListener([this] { render(_presenter->view()); });

  connect(_chooseButton, &QPushButton::clicked, this, [this] { _presenter->choosePackage(); });
  connect(_openButton, &QPushButton::clicked, this, &ViewerHome::_unlock);
  connect(_keyField, &QLineEdit::returnPressed, this, &ViewerHome::_unlock);
  connect(_dateStampButton, &QPushButton::clicked, this, [this] { _presenter->checkDateStamp(); });
  connect(_reportButton, &QPushButton::clicked, this, [this] { _presenter->saveReport(); });
  connect(_aboutButton, &QPushButton::clicked, this, [this] { _presenter->toggleAbout(); });
  render(_presenter->view());
}

ViewerHome::~ViewerHome() {
  // Covers a page destroyed without its window having been closed. After an earlier shutDown this
  // call returns at once.
  shutDown();
}

QSize ViewerHome::minimumSizeHint() const {
  // Only the width is kept. A scroll area that resizes its widget respects this hint, so a height
  // here would stretch the page beyond what its text needs at the current width; it belongs
  // together with SetNoConstraint on the page's layout.
  return {QWidget::minimumSizeHint().width(), 0};
}

// ------------------------------------------------------------- builders

QLayout* ViewerHome::_buildHeader() {
  _title = new StyledLabel(QStringLiteral("title"), AppTextStyles::monoLg(), this);
  _title->setPlainText(home_text::kTitle);
  _title->setHeading(true);
  _tagLine = new StyledLabel(QStringLiteral("tagLine"),
                             AppTextStyles::monoMd(colors::color(colors::kPrimary)), this);
  _tagLine->setPlainText(home_text::kTagLine);
  _subTitle = new StyledLabel(QStringLiteral("subTitle"), AppTextStyles::_inter(), this);
  _subTitle->setPlainText(home_text::kSubTitle);
  auto* header = new QVBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(0);
  header->addWidget(_title);
  header->addSpacing(spacing::kHeaderGap);
  header->addWidget(_tagLine);
  header->addSpacing(spacing::kSubTitleGap);
  header->addWidget(_subTitle);
  return header;
}

QFrame* ViewerHome::_panel(const QString& objectName, const QString& heading,
                           QVBoxLayout*& content) {
  QFrame* panel = makePanel(objectName, this);
  panel->setAccessibleName(heading);
  // The caller's pointer is set through the reference parameter, so one call yields both the frame
  // and the layout to fill. The layout is installed on the panel, which owns it and becomes the
  // parent of the widgets added to it.
  content = new QVBoxLayout(panel);
  content->setSizeConstraint(QLayout::SetNoConstraint);
  content->setContentsMargins(spacing::kPanelPadding, spacing::kPanelPadding,
                              spacing::kPanelPadding, spacing::kPanelPadding);
  content->setSpacing(spacing::kRowGap);
  return panel;
}

QFrame* ViewerHome::_buildOpenPanel() {
  QVBoxLayout* rows = nullptr;
  QFrame* panel = _panel(QStringLiteral("openPanel"), home_text::kOpenHeading, rows);
  const TextTheme theme = AppTextStyles::textTheme();

  _openHeading = new StyledLabel(QStringLiteral("openHeading"), AppTextStyles::monoMd(), panel);
  _openHeading->setPlainText(home_text::kOpenHeading);
  _openHeading->setHeading(true);
  _packageLine = new StyledLabel(QStringLiteral("packageLine"), AppTextStyles::monoSm(), panel);
  _chooseButton = makeOutlinedButton(QStringLiteral("chooseButton"), home_text::kChoose, panel);
  auto* keyLabel = new StyledLabel(QStringLiteral("keyLabel"), theme.labelLarge, panel);
  keyLabel->setPlainText(home_text::kKeyLabel);
  _keyLabel = keyLabel;
  _keyField = new KeyField(panel);
  _keyLabel->setBuddy(_keyField);
  _keyHint = new StyledLabel(QStringLiteral("keyHint"), theme.bodySmall, panel);
  _keyHint->setPlainText(home_text::kKeyHint);
  _keyField->setHint(home_text::kKeyHint);
  _openButton = makeFilledButton(QStringLiteral("openButton"), home_text::kOpen, panel);

  // The order of these calls is the order on screen, and the rows reserved further down follow in
  // the same way. A new row belongs at its place in this sequence.
  rows->addWidget(_openHeading);
  rows->addWidget(_packageLine);
  rows->addWidget(_chooseButton, 0, Qt::AlignLeft);
  rows->addWidget(_keyLabel);
  rows->addWidget(_keyField);
  rows->addWidget(_keyHint);
  rows->addWidget(_openButton, 0, Qt::AlignLeft);
  // Shown only after an open or an unlock: made then.
  _unlockProgress.reserve(_slots, *rows, [this](QWidget* parent) {
    return _makeProgressRow(QStringLiteral("unlockProgress"), parent);
  });
  _errorLine.reserve(_slots, *rows, warningLine(QStringLiteral("errorLine")));
  // Where damaged media breaks: never verified media, so no media panel.
  _damageLines.reserve(_slots, *rows, [](QWidget* parent) {
    return new StyledLabel(QStringLiteral("damageLines"), monoSmIn(Tone::plain), parent);
  });
  _damageBar.reserve(_slots, *rows, [](QWidget* parent) { return new DamageBar(parent); });
  _saveAuthenticButton.reserve(
      _slots, *rows,
      [this](QWidget* parent) {
        QPushButton* button = makeOutlinedButton(QStringLiteral("saveAuthenticButton"),
                                                 home_text::kSaveAuthentic, parent);
        // Connected inside the maker because the button does not exist before the first render
        // with damage.saveShown set. The maker's work is done once per button, so later renders
        // add no second connection, which would save twice for one click.
        connect(button, &QPushButton::clicked, this, [this] { _presenter->saveAuthentic(); });
        return button;
      },
      Qt::AlignLeft);
  _authenticNoticeLine.reserve(_slots, *rows, warningLine(QStringLiteral("authenticNotice")));
  _openNoticeLine.reserve(_slots, *rows, warningLine(QStringLiteral("openNotice")));
  return panel;
}

QFrame* ViewerHome::_buildVerificationPanel() {
  QVBoxLayout* rows = nullptr;
  QFrame* panel =
      _panel(QStringLiteral("verificationPanel"), home_text::kVerificationHeading, rows);
  _verificationHeading =
      new StyledLabel(QStringLiteral("verificationHeading"), AppTextStyles::monoMd(), panel);
  _verificationHeading->setPlainText(home_text::kVerificationHeading);
  _verificationHeading->setHeading(true);
  // The lines live in a box of their own, made before the button, so they
  // come before it in the accessible order as they do on screen.
  _linesBox = new QWidget(panel);
  _linesBox->setObjectName(QStringLiteral("checkLines"));
  auto* lines = new QVBoxLayout(_linesBox);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(spacing::kLineGap);
  // The signer and date-stamp rows are made when first shown and placed
  // among the lines at each render: under Signature and Date stamp.
  _dateStampButton =
      makeOutlinedButton(QStringLiteral("dateStampButton"), home_text::kCheckDateStamp, panel);

  rows->addWidget(_verificationHeading);
  rows->addWidget(_linesBox);
  rows->addWidget(_dateStampButton, 0, Qt::AlignLeft);
  _dateStampProgress.reserve(_slots, *rows, [this](QWidget* parent) {
    return _makeProgressRow(QStringLiteral("dateStampProgress"), parent);
  });
  _dateStampNoticeLine.reserve(_slots, *rows, warningLine(QStringLiteral("dateStampNotice")));
  _reportButton = makeOutlinedButton(QStringLiteral("reportButton"), home_text::kSaveReport, panel);
  rows->addWidget(_reportButton, 0, Qt::AlignLeft);
  _reportNoticeLine.reserve(_slots, *rows, [](QWidget* parent) {
    return new StyledLabel(QStringLiteral("reportNotice"), monoSmIn(Tone::plain), parent);
  });
  return panel;
}

void ViewerHome::_buildSignerRow() {
  // Called from render the first time signerRowShown holds, and not again, since _signerRow is
  // then set. Until that moment the row's labels and buttons do not exist, so _renderSigner checks
  // _signerRow before it uses them.
  _signerRow = new QWidget(_linesBox);
  _signerRow->setObjectName(QStringLiteral("signerRow"));
  // A label is the user's own text: drawn plain, never in a line's colours.
  _knownSignerLine =
      new StyledLabel(QStringLiteral("knownSignerLine"), monoSmIn(Tone::plain), _signerRow);
  _forgetButton = makeOutlinedButton(QStringLiteral("forgetSignerButton"), home_text::kForgetSigner,
                                     _signerRow);
  _rememberButton = makeOutlinedButton(QStringLiteral("rememberSignerButton"),
                                       home_text::kRememberSigner, _signerRow);
  auto* known = new QHBoxLayout();
  known->setContentsMargins(0, 0, 0, 0);
  known->setSpacing(spacing::kRowGap);
  known->addWidget(_knownSignerLine, 1, Qt::AlignVCenter);
  known->addWidget(_forgetButton, 0, Qt::AlignVCenter);
  auto* rows = new QVBoxLayout(_signerRow);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(spacing::kLineGap);
  rows->addLayout(known);
  rows->addWidget(_rememberButton, 0, Qt::AlignLeft);
  // The label field: made when "Remember this signer…" is first pressed.
  _signerLabelRow.reserve(_slots, *rows, [this](QWidget* parent) {
    auto* row = new QWidget(parent);
    // The maker also fills _signerLabelField and the two button members. They can be used only
    // once this row has been made, so _renderSigner reaches them inside its ifShown block or after
    // askingLabel has caused the row to be made.
    _signerLabelField = new QLineEdit(row);
    _signerLabelField->setObjectName(QStringLiteral("signerLabelField"));
    ScreenFont::follow(*_signerLabelField, AppTextStyles::textTheme().bodyMedium);
    _signerLabelField->setAccessibleName(home_text::kSignerLabel);
    _signerLabelField->setPlaceholderText(home_text::kSignerLabel);
    _rememberConfirmButton =
        makeFilledButton(QStringLiteral("rememberConfirmButton"), home_text::kRemember, row);
    _rememberCancelButton =
        makeOutlinedButton(QStringLiteral("rememberCancelButton"), home_text::kCancel, row);
    auto* labelRow = new QHBoxLayout(row);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(spacing::kRowGap);
    labelRow->addWidget(_signerLabelField, 1);
    labelRow->addWidget(_rememberConfirmButton);
    labelRow->addWidget(_rememberCancelButton);
    // Shared by the "Remember" button and by Enter in the field, so both send the same thing. The
    // text is read when the handler runs, not when it is connected, and is copied with its length
    // as UTF-8.
    const auto remember = [this] {
      const QByteArray label = _signerLabelField->text().toUtf8();
      _presenter->rememberSigner(
          std::string(label.constData(), static_cast<std::size_t>(label.size())));
    };
    connect(_rememberConfirmButton, &QPushButton::clicked, this, remember);
    connect(_signerLabelField, &QLineEdit::returnPressed, this, remember);
    connect(_rememberCancelButton, &QPushButton::clicked, this,
            [this] { _presenter->cancelSignerLabel(); });
    return row;
  });
  _signerNoticeLine.reserve(_slots, *rows, warningLine(QStringLiteral("signerNotice")));

  connect(_rememberButton, &QPushButton::clicked, this, [this] { _presenter->askSignerLabel(); });
  connect(_forgetButton, &QPushButton::clicked, this, [this] { _presenter->forgetSigner(); });
  // Appended at the end for now. The same render goes on to _renderLines, which takes the row out
  // and inserts it under its line.
  _linesBox->layout()->addWidget(_signerRow);
  // Into the Tab order among the lines, before "Check date stamp".
  threadTabOrder(*this);
}

void ViewerHome::_buildStampRow() {
  _stampRow = new QWidget(_linesBox);
  _stampRow->setObjectName(QStringLiteral("stampRow"));
  _stampedLine = new StyledLabel(QStringLiteral("stampedLine"), monoSmIn(Tone::plain), _stampRow);
  auto* rows = new QVBoxLayout(_stampRow);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(spacing::kLineGap);
  rows->addWidget(_stampedLine);
  _stampNoteLine.reserve(_slots, *rows, warningLine(QStringLiteral("stampNote")));
  _linesBox->layout()->addWidget(_stampRow);
}

// Runs as the maker of _mediaPanel, at the first render whose media is shown. Before that there is
// no _mediaView, which is why shutDown tests it for null and why render touches the media widgets
// only inside the panel's ifShown block.
QFrame* ViewerHome::_buildMediaPanel() {
  QVBoxLayout* rows = nullptr;
  QFrame* panel = _panel(QStringLiteral("mediaPanel"), home_text::kMediaHeading, rows);
  _mediaTitle = new StyledLabel(QStringLiteral("mediaTitle"), AppTextStyles::monoMd(), panel);
  _mediaDescription =
      new StyledLabel(QStringLiteral("mediaDescription"), AppTextStyles::_inter(), panel);
  _mediaView = new MediaView(panel);
  _saveButton = makeOutlinedButton(QStringLiteral("saveButton"), home_text::kSave, panel);
  connect(_saveButton, &QPushButton::clicked, this, [this] { _presenter->save(); });

  rows->addWidget(_mediaTitle);
  rows->addWidget(_mediaDescription);
  rows->addWidget(_mediaView);
  rows->addWidget(_saveButton, 0, Qt::AlignLeft);
  _saveProgress.reserve(_slots, *rows, [this](QWidget* parent) {
    return _makeProgressRow(QStringLiteral("saveProgress"), parent);
  });
  _saveNoticeLine.reserve(_slots, *rows, [](QWidget* parent) {
    return new StyledLabel(QStringLiteral("saveNotice"), monoSmIn(Tone::plain), parent);
  });
  return panel;
}

ProgressRow* ViewerHome::_makeProgressRow(const QString& objectName, QWidget* parent) {
  auto* row = new ProgressRow(objectName, parent);
  // The unlock, date-stamp and save rows all lead to the same cancel call. It carries no hint of
  // which row was pressed, so working out what to cancel is left to the presenter.
  connect(row->cancelButton(), &QPushButton::clicked, this, [this] { _presenter->cancel(); });
  return row;
}

QLayout* ViewerHome::_buildFooter() {
  _footer = new StyledLabel(QStringLiteral("footer"), AppTextStyles::monoSm(), this);
  _footer->setPlainText(home_text::kFooter);
  // "About" shows the licence of the program and of its fonts in place;
  // F1 does the same from anywhere in the window.
  _aboutButton = makeOutlinedButton(QStringLiteral("aboutButton"), home_text::kAbout, this);
  auto* aboutAction = new QAction(home_text::kAbout, this);
  aboutAction->setShortcut(QKeySequence::HelpContents);
  // A shortcut takes effect only when its action has been added to a widget. The action clicks the
  // button instead of calling the presenter itself, so key and button share one path, and a
  // disabled button would also stop the key.
  addAction(aboutAction);
  connect(aboutAction, &QAction::triggered, _aboutButton, &QPushButton::click);
  auto* footer = new QVBoxLayout();
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(spacing::kRowGap);
  footer->addWidget(_footer);
  footer->addWidget(_aboutButton, 0, Qt::AlignLeft);
  _aboutText.reserve(_slots, *footer, [](QWidget* parent) {
    auto* text = new StyledLabel(QStringLiteral("aboutText"), AppTextStyles::monoSm(), parent);
    text->setPlainText(home_text::kAboutText);
    return text;
  });
  return footer;
}

// ------------------------------------------------------------- actions

void ViewerHome::openChosen(const std::string& path) {
  // After shutDown the presenter has been told to stop, so a late request from the frame is
  // dropped here. refuseDrop and showOpenFailure follow the same rule, and acceptsPackage answers
  // false.
  if (!_closed) {
    _presenter->openChosen(path);
  }
}

void ViewerHome::refuseDrop() {
  if (!_closed) {
    _presenter->refuseDrop();
  }
}

void ViewerHome::showOpenFailure(std::exception_ptr failure) {
  if (!_closed) {
    _presenter->showOpenFailure(failure);
  }
}

bool ViewerHome::acceptsPackage() const {
  return !_closed && _presenter->view().acceptsPackage;
}

void ViewerHome::_unlock() {
  // Enter follows the same rule as the "Open" button.
  if (_closed || !_shown.openEnabled) {
    return;
  }
  QByteArray utf8 = _keyField->text().toUtf8();
  std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  std::fill(utf8.begin(), utf8.end(), '\0');
  _presenter->unlock(std::move(text));
}

QScrollArea* ViewerHome::_enclosingScrollArea() const {
  // QScrollArea puts its widget inside a viewport, so the direct parent is not the area itself:
  // from the page the walk passes the viewport first and finds the area one step later. Without a
  // scroll area around the page the result is null, and the callers then leave scrolling alone.
  for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(above)) {
      return area;
    }
  }
  return nullptr;
}

void ViewerHome::_revealMedia() {
  QScrollArea* area = _enclosingScrollArea();
  // Reveals the media only if the page still stands where it stood when the unlock began. If
  // render noted 120 and the bar is now at 300, the user has moved on, and the page stays put.
  if (area == nullptr || area->verticalScrollBar()->value() != _scrollAtUnlock) {
    return;
  }
  QScrollBar* bar = area->verticalScrollBar();
  // The panel's top goes to the top of the page's view, as far as the page
  // scrolls. The panel has its place once the layout has run, and the page
  // grows again when the image is decoded: the scroll follows until the user
  // scrolls. The panel is the context of both calls (the scroll area above
  // it cannot go without it).
  const auto scrollToPanel = [this, area, bar] {
    QWidget* page = area->widget();
    if (page != nullptr && _mediaPanel.made()->isVisible()) {
      // mapTo gives the panel's place within the page, whatever the scroll position. The bar
      // limits the value to its range, so the result is read back instead of assumed: for a panel
      // at 900 and a gap of 20 the target is 880, but with a maximum of 600 the bar stops at 600
      // and _revealedAt becomes 600. When the image makes the page longer, the bar is still at
      // 600, which counts as not moved by the user, and the next call reaches 880.
      bar->setValue(_mediaPanel.made()->mapTo(page, QPoint(0, 0)).y() - spacing::kPanelGap);
      _revealedAt = bar->value();
    }
  };
  // Set before the connection is made, because the range may change before the timer's first
  // scroll. An old value from an earlier unlock would then differ from the bar and be mistaken for
  // scrolling by the user.
  _revealedAt = bar->value();
  // Ends the follow of an earlier unlock, so that only one connection moves the bar.
  QObject::disconnect(_revealFollow);
  QTimer::singleShot(0, _mediaPanel.made(), scrollToPanel);
  _revealFollow =
      connect(bar, &QScrollBar::rangeChanged, _mediaPanel.made(), [this, bar, scrollToPanel] {
        if (bar->value() != _revealedAt) {
          QObject::disconnect(_revealFollow);  // the user has scrolled
          return;
        }
        scrollToPanel();
      });
}

void ViewerHome::shutDown() {
  if (_closed) {
    return;
  }
  // Set before anything is torn down: if the presenter reports a change while it shuts down,
  // render returns at once instead of drawing. The flag also makes repeated calls harmless, and
  // they do happen, as the window's closeEvent, its destructor and this class's destructor each
  // call here.
  _closed = true;
  _presenter->shutDown();
  if (_mediaView != nullptr) {
    _mediaView->shutDown();
  }
  _keyField->wipe();
}

// ------------------------------------------------------------- render

void ViewerHome::render(const viewer::HomeView& view) {
  if (_closed) {
    return;
  }
  // The open panel.
  _packageLine->setPlainText(fromUtf8(view.packageLine));
  _chooseButton->setEnabled(view.chooseEnabled);
  _openButton->setText(fromUtf8(view.openText));
  _openButton->setEnabled(view.openEnabled);
  // The pattern for reserved rows throughout render: ifShown makes the row when it is first wanted
  // and gives null while there is none. A row that exists must also be updated when it is no
  // longer wanted, so the blocks set visibility from the view and not simply to true.
  if (ProgressRow* progress = _unlockProgress.ifShown(view.unlockProgress.shown)) {
    progress->render(view.unlockProgress);
  }
  if (StyledLabel* error = _errorLine.ifShown(view.error.has_value())) {
    error->setVisible(view.error.has_value());
    error->setPlainText(view.error ? fromUtf8(*view.error) : QString());
  }
  QStringList damageSentences;
  for (const std::string& sentence : view.damage.sentences) {
    damageSentences.push_back(fromUtf8(sentence));
  }
  // One sentence per line for the label. The same joined text goes to the damage bar along with
  // the spans, so both describe the damage in the same words.
  const QString damageText = damageSentences.join(QLatin1Char('\n'));
  if (StyledLabel* lines = _damageLines.ifShown(!damageSentences.isEmpty())) {
    lines->setVisible(!damageSentences.isEmpty());
    lines->setPlainText(damageText);
  }
  if (DamageBar* bar = _damageBar.ifShown(!view.damage.spans.empty())) {
    bar->setSpans(view.damage.spans, damageText);
  }
  if (QPushButton* save = _saveAuthenticButton.ifShown(view.damage.saveShown)) {
    save->setVisible(view.damage.saveShown);
    save->setEnabled(view.damage.saveEnabled);
  }
  _renderNotice(_authenticNoticeLine, view.damage.saveNotice);
  _renderNotice(_openNoticeLine, view.openNotice);

  // The verification panel.
  if (_signerRow == nullptr && signerRowShown(view.signer)) {
    // Both rows must exist before _renderLines, which puts them in their places, and only
    // afterwards do _renderSigner and _renderStamp fill them.
    _buildSignerRow();
  }
  if (_stampRow == nullptr && stampRowShown(view.stamp)) {
    _buildStampRow();
  }
  _renderLines(view.lines);
  _renderSigner(view.signer);
  _renderStamp(view.stamp);
  _dateStampButton->setEnabled(view.dateStampEnabled);
  if (ProgressRow* progress = _dateStampProgress.ifShown(view.dateStampProgress.shown)) {
    progress->render(view.dateStampProgress);
  }
  _renderNotice(_dateStampNoticeLine, view.dateStampNotice);
  _reportButton->setVisible(view.report.shown);
  _reportButton->setEnabled(view.report.enabled);
  _reportButton->setText(view.report.writing ? home_text::kWritingReport : home_text::kSaveReport);
  _renderNotice(_reportNoticeLine, view.report.notice);

  // The media panel. The player belongs to one media file: it goes when the
  // media does (an open or an unlock), and stays for a date-stamp check.
  const viewer::MediaPanelView& media = view.media;
  if (QFrame* panel = _mediaPanel.ifShown(media.shown)) {
    // Has to come before showMedia, which is given the new path. During a date-stamp check the
    // view carries the same path as the player, the two compare equal and playback goes on; a
    // different or empty path releases the player first.
    if (fromUtf8(media.mediaPath) != _mediaView->playerPath()) {
      _mediaView->releasePlayer();
    }
    panel->setVisible(media.shown);
    _mediaTitle->setPlainText(fromUtf8(media.title));
    _mediaDescription->setPlainText(fromUtf8(media.description));
    _mediaDescription->setVisible(media.descriptionShown);
    _mediaView->showMedia(fromUtf8(media.mime), fromUtf8(media.mediaPath));
    _mediaView->setDescription(fromUtf8(media.title));
    _saveButton->setEnabled(media.saveEnabled);
    if (ProgressRow* progress = _saveProgress.ifShown(media.saveProgress.shown)) {
      progress->render(media.saveProgress);
    }
    _renderNotice(_saveNoticeLine, media.saveNotice);
  }

  if (StyledLabel* about = _aboutText.ifShown(view.aboutShown)) {
    about->setVisible(view.aboutShown);
  }

  // Both flags compare the new view with the last one, so they must be worked out before _shown is
  // overwritten. Progress that stays shown over ten renders counts as one beginning. If
  // unlocksWithMedia goes from 1 to 2 while media is shown, the media has arrived anew even though
  // the panel was already visible; the next render sees 2 and 2 and does not scroll again.
  const bool unlockBegan = view.unlockProgress.shown && !_shown.unlockProgress.shown;
  const bool mediaArrived = view.unlocksWithMedia != _shown.unlocksWithMedia && media.shown;
  _shown = view;
  if (QScrollArea* area = _enclosingScrollArea(); area != nullptr && unlockBegan) {
    // A follow left from the previous unlock would keep moving the bar while this one runs. The
    // position noted next is what _revealMedia later compares with.
    QObject::disconnect(_revealFollow);
    _scrollAtUnlock = area->verticalScrollBar()->value();
  }
  if (mediaArrived) {
    _revealMedia();
  }
}

void ViewerHome::_renderNotice(RowSlot<StyledLabel>& slot,
                               const std::optional<viewer::Notice>& notice) {
  StyledLabel* label = slot.ifShown(notice.has_value());
  if (label == nullptr) {
    return;
  }
  label->setVisible(notice.has_value());
  if (notice) {
    // The style is set on each render with a notice, because one label serves notices of different
    // tones: a warning may be followed by a confirmation. When the notice goes, the text is
    // cleared as well as hidden.
    label->setTextStyle(monoSmIn(notice->tone));
    label->setPlainText(fromUtf8(notice->text));
  } else {
    label->setPlainText(QString());
  }
}

void ViewerHome::_renderLines(const std::vector<viewer::LineView>& lines) {
  // The cast relies on _buildVerificationPanel having given _linesBox a QVBoxLayout; insertWidget,
  // needed below, is not part of QLayout.
  auto* layout = static_cast<QVBoxLayout*>(_linesBox->layout());
  // The two rows under the lines are taken out and put back in their places.
  for (QWidget* row : {_signerRow, _stampRow}) {
    if (row != nullptr) {
      layout->removeWidget(row);
    }
  }
  // Labels are reused and only the difference is made or deleted: going from 5 lines to 3 deletes
  // the last two and rewrites the others. A new label is appended to the layout, which is the
  // right place only because the two rows were taken out before; otherwise it would land below
  // them.
  while (_lineLabels.size() < lines.size()) {
    auto* label = new StyledLabel(QStringLiteral("checkLine%1").arg(_lineLabels.size()),
                                  monoSmIn(Tone::neutral), _linesBox);
    _linesBox->layout()->addWidget(label);
    _lineLabels.push_back(label);
  }
  while (_lineLabels.size() > lines.size()) {
    delete _lineLabels.back();
    _lineLabels.pop_back();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    _lineLabels[i]->setTextStyle(monoSmIn(lines[i].tone));
    _lineLabels[i]->setPlainText(fromUtf8(lines[i].text));
  }
  // Under line 2 (Signature) and line 3 (Date stamp), or at the end when
  // there are fewer lines.
  const int count = static_cast<int>(lines.size());
  // Places are layout indexes, so the signer row shifts what follows it. With 5 lines the signer
  // row goes in at 2 and the stamp row at 3 + 1 = 4, giving two lines, signer, third line, stamp,
  // then the last two lines. Without a signer row the stamp row goes in at 3. With a single line
  // the signer row is at 1 and the stamp row at 2.
  int stampAt = std::min(count, 3);
  if (_signerRow != nullptr) {
    layout->insertWidget(std::min(count, 2), _signerRow);
    ++stampAt;
  }
  if (_stampRow != nullptr) {
    layout->insertWidget(stampAt, _stampRow);
  }
  // Lines made after the rows come before them in the accessible order
  // as on screen.
  for (QWidget* row : {_signerRow, _stampRow}) {
    if (row != nullptr) {
      stackInLayoutOrder(*row);
    }
  }
}

void ViewerHome::_renderSigner(const viewer::SignerRowView& row) {
  if (_signerRow == nullptr) {
    return;  // never shown
  }
  // Read before any visibility changes below, as it tells whether the field was already open.
  // isVisibleTo asks only about the row within _signerRow, so the answer stays true while the
  // whole window is hidden; isVisible would turn false then, and the next render would take the
  // field for newly opened.
  const bool wasAsking =
      _signerLabelRow.made() != nullptr && _signerLabelRow.made()->isVisibleTo(_signerRow);
  _signerRow->setVisible(signerRowShown(row));
  _knownSignerLine->setVisible(row.knownSigner.has_value());
  _knownSignerLine->setPlainText(row.knownSigner ? fromUtf8(*row.knownSigner) : QString());
  _forgetButton->setVisible(row.forgetShown);
  _forgetButton->setEnabled(row.enabled);
  _rememberButton->setVisible(row.rememberShown);
  _rememberButton->setEnabled(row.enabled);
  if (QWidget* labelRow = _signerLabelRow.ifShown(row.askingLabel)) {
    labelRow->setVisible(row.askingLabel);
    _rememberConfirmButton->setEnabled(row.enabled);
    _rememberCancelButton->setEnabled(row.enabled);
  }
  // Only the change from closed to open empties the field and takes the focus. Doing this at each
  // render would erase a half-typed label whenever something else on the page changed.
  if (row.askingLabel && !wasAsking) {
    _signerLabelField->clear();
    _signerLabelField->setFocus();
  }
  _renderNotice(_signerNoticeLine, row.notice);
}

void ViewerHome::_renderStamp(const viewer::StampRowView& row) {
  if (_stampRow == nullptr) {
    return;  // never shown
  }
  // The stamped line and the note are shown independently: a view with only a note shows the row
  // with the line hidden and emptied, and one with neither hides the whole row but keeps it for
  // later.
  _stampRow->setVisible(stampRowShown(row));
  _stampedLine->setVisible(row.stamped.has_value());
  _stampedLine->setPlainText(row.stamped ? fromUtf8(*row.stamped) : QString());
  _renderNotice(_stampNoteLine, row.note);
}

}  // namespace sigilmark::ui
