#include "ui/viewer_home.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "core/crypto/secret_text.h"
#include "core/errors.h"
#include "domain/export/unlock_key_note.h"
#include "domain/export/verified_proof_media.h"
#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/key_field.h"
#include "ui/media_view.h"
#include "ui/safe_file_name.h"
#include "ui/styled_label.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

namespace {

using crypto::wipe;

constexpr int kPagePadding = 24;
constexpr int kPanelGap = 16;
constexpr int kRowGap = 12;
constexpr int kLineGap = 6;
constexpr int kProgressSteps = 1000;

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The sentence of a failure the session passed on.
QString failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

bool isCancelled(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

QString stageText(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::deriveKey:
      return home_text::kStageDeriveKey;
    case ProgressStage::decrypt:
      return home_text::kStageDecrypt;
    case ProgressStage::verify:
      return home_text::kStageVerify;
    case ProgressStage::copy:
      return home_text::kStageCopy;
  }
  return {};
}

QColor lineColor(viewer::CheckStatus status) {
  switch (status) {
    case viewer::CheckStatus::confirmed:
      return colors::color(colors::kConfirmed);
    case viewer::CheckStatus::failed:
      return colors::color(colors::kWarning);
    case viewer::CheckStatus::unchecked:
    case viewer::CheckStatus::absent:
      break;
  }
  return colors::color(colors::kNeutralLine);
}

}  // namespace

// ------------------------------------------------------------- ProgressRow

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
  layout->setSpacing(6);
  layout->addWidget(_stage);
  auto* row = new QHBoxLayout();
  row->setSpacing(kRowGap);
  row->addWidget(_bar, 1, Qt::AlignVCenter);
  row->addWidget(_cancel);
  layout->addLayout(row);
}

void ProgressRow::showProgress(const std::optional<viewer::OperationProgress>& progress) {
  if (!progress) {
    _stage->setPlainText(QString());
    _bar->setValue(0);
    return;
  }
  _stage->setPlainText(stageText(progress->stage));
  const double fraction = progress->total == 0 ? 0.0
                                               : static_cast<double>(progress->done) /
                                                     static_cast<double>(progress->total);
  _bar->setValue(static_cast<int>(std::min(1.0, fraction) * kProgressSteps));
}

// -------------------------------------------------------------- ViewerHome

ViewerHome::ViewerHome(viewer::ViewerSession& session, viewer::FileDialogs& dialogs,
                       QWidget* parent)
    : QWidget(parent), _session(session), _dialogs(dialogs) {
  setObjectName(QStringLiteral("viewerHome"));
  const TextTheme theme = AppTextStyles::textTheme();

  auto* page = new QVBoxLayout(this);
  // The page takes its height from its width: a minimum height would be the
  // height at the narrowest width, far taller than the content.
  page->setSizeConstraint(QLayout::SetNoConstraint);
  page->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
  // Rows of the page are a panel gap apart; a hidden row (the media panel
  // before an unlock) takes no gap.
  page->setSpacing(kPanelGap);

  // 1-3: the header.
  _title = new StyledLabel(QStringLiteral("title"), AppTextStyles::monoLg(), this);
  _title->setPlainText(home_text::kTitle);
  _tagLine = new StyledLabel(QStringLiteral("tagLine"),
                             AppTextStyles::monoMd(colors::color(colors::kPrimary)), this);
  _tagLine->setPlainText(home_text::kTagLine);
  _subTitle = new StyledLabel(QStringLiteral("subTitle"), AppTextStyles::_inter(), this);
  _subTitle->setPlainText(home_text::kSubTitle);
  auto* header = new QVBoxLayout();
  header->setContentsMargins(0, 0, 0, 4);
  header->setSpacing(0);
  header->addWidget(_title);
  header->addSpacing(6);
  header->addWidget(_tagLine);
  header->addSpacing(10);
  header->addWidget(_subTitle);
  page->addLayout(header);

  // 4: the open panel.
  QVBoxLayout* open = nullptr;
  page->addWidget(_panel(QStringLiteral("openPanel"), open));
  QWidget* openPanel = open->parentWidget();
  _openHeading = new StyledLabel(QStringLiteral("openHeading"), AppTextStyles::monoMd(), openPanel);
  _openHeading->setPlainText(home_text::kOpenHeading);
  _packageLine = new StyledLabel(QStringLiteral("packageLine"), AppTextStyles::monoSm(), openPanel);
  _chooseButton = makeOutlinedButton(QStringLiteral("chooseButton"), home_text::kChoose, openPanel);
  auto* keyLabel = new StyledLabel(QStringLiteral("keyLabel"), theme.labelLarge, openPanel);
  keyLabel->setPlainText(home_text::kKeyLabel);
  _keyLabel = keyLabel;
  _keyField = new KeyField(openPanel);
  _keyLabel->setBuddy(_keyField);
  _keyHint = new StyledLabel(QStringLiteral("keyHint"), theme.bodySmall, openPanel);
  _keyHint->setPlainText(home_text::kKeyHint);
  _keyField->setHint(home_text::kKeyHint);
  _openButton = makeFilledButton(QStringLiteral("openButton"), home_text::kOpen, openPanel);
  _unlockProgress = new ProgressRow(QStringLiteral("unlockProgress"), openPanel);
  _errorLine = new StyledLabel(QStringLiteral("errorLine"),
                               AppTextStyles::monoSm(colors::color(colors::kWarning)), openPanel);
  _openNoticeLine =
      new StyledLabel(QStringLiteral("openNotice"),
                      AppTextStyles::monoSm(colors::color(colors::kWarning)), openPanel);
  open->addWidget(_openHeading);
  open->addSpacing(kRowGap - open->spacing());
  open->addWidget(_packageLine);
  open->addWidget(_chooseButton, 0, Qt::AlignLeft);
  open->addSpacing(4);
  open->addWidget(_keyLabel);
  open->addWidget(_keyField);
  open->addWidget(_keyHint);
  open->addWidget(_openButton, 0, Qt::AlignLeft);
  open->addWidget(_unlockProgress);
  open->addWidget(_errorLine);
  open->addWidget(_openNoticeLine);

  // 5: the verification panel.
  QVBoxLayout* verification = nullptr;
  page->addWidget(_panel(QStringLiteral("verificationPanel"), verification));
  QWidget* verificationPanel = verification->parentWidget();
  _verificationHeading = new StyledLabel(QStringLiteral("verificationHeading"),
                                         AppTextStyles::monoMd(), verificationPanel);
  _verificationHeading->setPlainText(home_text::kVerificationHeading);
  _checkLines = new QVBoxLayout();
  _checkLines->setContentsMargins(0, 0, 0, 0);
  _checkLines->setSpacing(kLineGap);
  _dateStampButton = makeOutlinedButton(QStringLiteral("dateStampButton"),
                                        home_text::kCheckDateStamp, verificationPanel);
  verification->addWidget(_verificationHeading);
  verification->addLayout(_checkLines);
  verification->addWidget(_dateStampButton, 0, Qt::AlignLeft);

  // 6: the media panel.
  QVBoxLayout* media = nullptr;
  _mediaPanel = _panel(QStringLiteral("mediaPanel"), media);
  page->addWidget(_mediaPanel);
  _mediaTitle = new StyledLabel(QStringLiteral("mediaTitle"), AppTextStyles::monoMd(), _mediaPanel);
  _mediaDescription =
      new StyledLabel(QStringLiteral("mediaDescription"), AppTextStyles::_inter(), _mediaPanel);
  _mediaView = new MediaView(_mediaPanel);
  _saveButton = makeOutlinedButton(QStringLiteral("saveButton"), home_text::kSave, _mediaPanel);
  _saveProgress = new ProgressRow(QStringLiteral("saveProgress"), _mediaPanel);
  _savedLine = new StyledLabel(QStringLiteral("savedLine"), AppTextStyles::monoSm(), _mediaPanel);
  _saveNoticeLine =
      new StyledLabel(QStringLiteral("saveNotice"),
                      AppTextStyles::monoSm(colors::color(colors::kWarning)), _mediaPanel);
  media->addWidget(_mediaTitle);
  media->addWidget(_mediaDescription);
  media->addWidget(_mediaView);
  media->addWidget(_saveButton, 0, Qt::AlignLeft);
  media->addWidget(_saveProgress);
  media->addWidget(_savedLine);
  media->addWidget(_saveNoticeLine);

  // 7: the footer.
  _footer = new StyledLabel(QStringLiteral("footer"), AppTextStyles::monoSm(), this);
  _footer->setPlainText(home_text::kFooter);
  page->addWidget(_footer);
  page->addStretch(1);

  connect(_chooseButton, &QPushButton::clicked, this, &ViewerHome::_choosePackage);
  connect(_openButton, &QPushButton::clicked, this, &ViewerHome::_unlock);
  connect(_keyField, &QLineEdit::returnPressed, this, &ViewerHome::_unlock);
  connect(_dateStampButton, &QPushButton::clicked, this, &ViewerHome::_checkDateStamp);
  connect(_saveButton, &QPushButton::clicked, this, &ViewerHome::_save);
  connect(_unlockProgress->cancelButton(), &QPushButton::clicked, this,
          [this] { _session.cancel(); });
  connect(_saveProgress->cancelButton(), &QPushButton::clicked, this,
          [this] { _session.cancel(); });

  _listener = _session.addListener([this] { _onSession(); });
  _progressListener = _session.addProgressListener([this] { _onProgress(); });
  _redraw();
}

ViewerHome::~ViewerHome() {
  close();
}

QSize ViewerHome::minimumSizeHint() const {
  return {QWidget::minimumSizeHint().width(), 0};
}

QFrame* ViewerHome::_panel(const QString& objectName, QVBoxLayout*& content) {
  QFrame* panel = makePanel(objectName, this);
  content = new QVBoxLayout(panel);
  content->setSizeConstraint(QLayout::SetNoConstraint);
  content->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
  content->setSpacing(kRowGap);
  return panel;
}

void ViewerHome::close() {
  if (_closed) {
    return;
  }
  _closed = true;
  *_alive = false;
  _session.removeListener(_listener);
  _session.removeProgressListener(_progressListener);
  _mediaView->shutDown();
  _keyField->wipe();
}

bool ViewerHome::_openEnabled() const {
  return !_session.busy() && _session.preview().has_value();
}

bool ViewerHome::acceptsPackage() const {
  return !_closed && !_session.busy();
}

void ViewerHome::_choosePackage() {
  if (_session.busy()) {
    return;
  }
  viewer::ViewerFileBridge::pickProofPackage(
      _dialogs, [this, alive = _alive](std::optional<std::string> path) {
        if (!*alive || !path || path->empty()) {
          return;
        }
        _open(*path, true);
      });
}

void ViewerHome::openChosen(const std::string& path) {
  if (!acceptsPackage() || path.empty()) {
    return;
  }
  _open(path, true);
}

void ViewerHome::_open(const std::string& path, bool readNote) {
  _saveNotice.reset();
  _setOpenNotice(std::nullopt);
  _session.openPackage(path, [this, alive = _alive, path, readNote](std::exception_ptr failure) {
    if (!*alive) {
      return;
    }
    if (failure) {
      showOpenFailure(failure);
      return;
    }
    if (!readNote || !_session.preview()) {
      return;
    }
    _session.readSiblingUnlockKey(
        path, [this, alive](std::optional<std::string> key, std::exception_ptr noteFailure) {
          if (!*alive) {
            if (key) {
              wipe(*key);
            }
            return;
          }
          if (noteFailure) {
            _setOpenNotice(Notice{home_text::kNoteUnreadable.arg(failureText(noteFailure)), true});
            return;
          }
          // The note fills a blank field only; typed text is never replaced.
          if (key && _keyField->isBlank()) {
            _keyField->setText(fromUtf8(*key));
            _redraw();
          }
          if (key) {
            wipe(*key);
          }
        });
  });
}

void ViewerHome::showOpenFailure(std::exception_ptr failure) {
  if (!failure || _closed) {
    return;
  }
  _setOpenNotice(Notice{home_text::kPackageUnreadable.arg(failureText(failure)), true});
}

void ViewerHome::_unlock() {
  // Enter follows the same rule as the "Open" button.
  if (!_openEnabled()) {
    return;
  }
  std::string text = _keyField->text().toStdString();
  std::string key = package::extractUnlockKey(text);
  wipe(text);
  _setOpenNotice(std::nullopt);
  _setSaveNotice(std::nullopt);
  _session.unlock(std::move(key), [this, alive = _alive](std::exception_ptr failure) {
    if (!*alive || !failure) {
      return;
    }
    _setOpenNotice(_failureNotice(failure, home_text::kCancelled, home_text::kUnlockFailed));
  });
}

void ViewerHome::_checkDateStamp() {
  if (!_openEnabled()) {
    return;
  }
  _session.checkPublicRecord([this, alive = _alive](std::exception_ptr failure) {
    if (!*alive || !failure || isCancelled(failure)) {
      return;
    }
    _setOpenNotice(Notice{home_text::kDateStampFailed.arg(failureText(failure)), true});
  });
}

void ViewerHome::_save() {
  const auto& verified = _session.verified();
  if (!verified || _session.busy()) {
    return;
  }
  // The suggested name comes from the sender: only a plain file name is offered.
  const QString fallback = fromUtf8(package::downloadNameFor(verified->preview.mime, ""));
  const QString suggested = safeDownloadName(fromUtf8(verified->downloadName), fallback);
  viewer::ViewerFileBridge::chooseSavePath(
      _dialogs, suggested.toStdString(), [this, alive = _alive](std::optional<std::string> path) {
        if (!*alive || !path || path->empty()) {
          return;
        }
        _setSaveNotice(std::nullopt);
        _session.saveVerifiedMedia(*path, [this, alive](std::exception_ptr failure) {
          if (!*alive || !failure) {
            return;
          }
          _setSaveNotice(
              _failureNotice(failure, home_text::kSaveCancelled, home_text::kSaveFailed));
        });
      });
}

ViewerHome::Notice ViewerHome::_failureNotice(std::exception_ptr failure, const QString& cancelled,
                                              const QString& failed) {
  if (isCancelled(failure)) {
    return Notice{cancelled, false};
  }
  return Notice{failed.arg(failureText(failure)), true};
}

void ViewerHome::_onSession() {
  const auto& verified = _session.verified();
  const QString mediaPath = verified ? fromUtf8(verified->mediaPath) : QString();
  if (mediaPath != _mediaView->playerPath()) {
    _mediaView->releasePlayer();
  }
  if (!_closed) {
    _redraw();
  }
}

void ViewerHome::_onProgress() {
  if (_closed) {
    return;
  }
  const viewer::SessionOperation operation = _session.operation();
  if (operation == viewer::SessionOperation::unlocking) {
    _unlockProgress->showProgress(_session.progress());
  } else if (operation == viewer::SessionOperation::saving) {
    _saveProgress->showProgress(_session.progress());
  }
}

void ViewerHome::_setOpenNotice(std::optional<Notice> notice) {
  _openNotice = std::move(notice);
  if (!_closed) {
    _redraw();
  }
}

void ViewerHome::_setSaveNotice(std::optional<Notice> notice) {
  _saveNotice = std::move(notice);
  if (!_closed) {
    _redraw();
  }
}

void ViewerHome::_redraw() {
  const bool busy = _session.busy();
  const viewer::SessionOperation operation = _session.operation();
  const auto& preview = _session.preview();

  // 4b-4f.
  if (preview && preview->path) {
    _packageLine->setPlainText(QFileInfo(fromUtf8(*preview->path)).fileName());
  } else {
    _packageLine->setPlainText(home_text::kNoPackage);
  }
  _chooseButton->setEnabled(!busy);
  _openButton->setText(busy ? home_text::kWorking : home_text::kOpen);
  _openButton->setEnabled(_openEnabled());
  _unlockProgress->setVisible(operation == viewer::SessionOperation::unlocking);
  _unlockProgress->showProgress(_session.progress());
  const auto& error = _session.error();
  _errorLine->setVisible(error.has_value());
  _errorLine->setPlainText(error ? fromUtf8(*error) : QString());
  _openNoticeLine->setVisible(_openNotice.has_value());
  if (_openNotice) {
    _openNoticeLine->setTextStyle(AppTextStyles::monoSm(
        _openNotice->warning ? std::optional(colors::color(colors::kWarning)) : std::nullopt));
    _openNoticeLine->setPlainText(_openNotice->text);
  }

  // 5.
  _drawChecks();
  _dateStampButton->setEnabled(_openEnabled());

  // 6.
  _drawMedia();
}

void ViewerHome::_drawChecks() {
  const auto& checks = _session.checks();
  while (_checkLabels.size() < checks.size()) {
    auto* label = new StyledLabel(QStringLiteral("checkLine%1").arg(_checkLabels.size()),
                                  AppTextStyles::monoSm(), _dateStampButton->parentWidget());
    _checkLines->addWidget(label);
    _checkLabels.push_back(label);
  }
  while (_checkLabels.size() > checks.size()) {
    delete _checkLabels.back();
    _checkLabels.pop_back();
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    _checkLine(_checkLabels[i], checks[i]);
  }
}

void ViewerHome::_checkLine(StyledLabel* label, const viewer::ProofCheckResult& line) {
  // label — status. detail, coloured by the exact status.
  const QString text = fromUtf8(line.label) + home_text::kLineSeparator +
                       fromUtf8(std::string(viewer::toString(line.status))) + QStringLiteral(". ") +
                       fromUtf8(line.detail);
  label->setTextStyle(AppTextStyles::monoSm(lineColor(line.status)));
  label->setPlainText(text);
}

void ViewerHome::_drawMedia() {
  const auto& verified = _session.verified();
  _mediaPanel->setVisible(verified.has_value());
  if (!verified) {
    _mediaView->showMedia(QString(), QString());
    return;
  }
  _mediaTitle->setPlainText(fromUtf8(verified->title));
  _mediaDescription->setPlainText(fromUtf8(verified->description));
  _mediaDescription->setVisible(!verified->description.empty());
  _mediaView->showMedia(fromUtf8(verified->preview.mime), fromUtf8(verified->mediaPath));
  _saveButton->setEnabled(!_session.busy());
  const bool saving = _session.operation() == viewer::SessionOperation::saving;
  _saveProgress->setVisible(saving);
  _saveProgress->showProgress(saving ? _session.progress() : std::nullopt);
  const auto& saved = _session.lastSave();
  _savedLine->setVisible(saved.has_value() && !saving);
  if (saved) {
    const QString& sentence = saved->replaced ? home_text::kSavedReplacing : home_text::kSavedTo;
    _savedLine->setPlainText(sentence.arg(fromUtf8(saved->path)));
  }
  _saveNoticeLine->setVisible(_saveNotice.has_value());
  if (_saveNotice) {
    _saveNoticeLine->setTextStyle(AppTextStyles::monoSm(
        _saveNotice->warning ? std::optional(colors::color(colors::kWarning)) : std::nullopt));
    _saveNoticeLine->setPlainText(_saveNotice->text);
  }
}

}  // namespace sigilmark::ui
