// ViewerHome: the application's one screen. It draws one viewer::HomeView
// and hands every action to the viewer::HomePresenter beside the session; it
// decides nothing about the package itself.
//
// `render(view)` is the only place that changes what the widgets show. It
// runs when the presenter reports a change (each notification of the session,
// each progress figure, each notice in place) and nowhere else. Each panel
// has one builder below; a new row is a field of HomeView (see
// viewer/home_presenter.h), a widget made in its panel's builder and a few
// lines in render().
//
// What the first frame does not show is not made before it: the media
// panel, the progress rows, the signer and date-stamp rows, the notices and
// the licence text are made by the render that first shows them (a RowSlot
// keeps each one's place; see ui/row_slot.h), and kept from then on. A row
// that is hidden and was never shown has no widget.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "report/report_port.h"
#include "ui/qt_worker.h"
#include "ui/row_slot.h"
#include "viewer/home_presenter.h"
#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace sigilmark::ui {

class DamageBar;
class KeyField;
class MediaView;
class ProgressRow;
class StyledLabel;

class ViewerHome : public QWidget {
  Q_OBJECT

 public:
  // `session` and `dialogs` must outlive the screen, or shutDown() must run
  // first.
  ViewerHome(viewer::ViewerSession& session, viewer::FileDialogs& dialogs,
             QWidget* parent = nullptr);
  ~ViewerHome() override;

  // Opens `path` as if it had been chosen in the file dialog (the note
  // beside it is read): a package dropped onto the window.
  void openChosen(const std::string& path);
  // A drop that cannot be opened: its reason is shown in place.
  void refuseDrop();

  // A failure the entry got from opening the package named on the command
  // line: shown as one sentence in place.
  void showOpenFailure(std::exception_ptr failure);

  // The window closes: the player goes, the key field is wiped, and the
  // screen stops listening to the session. Nothing is drawn afterwards.
  void shutDown();

  // Whether a package may be dropped now (the same rule as choosing one).
  bool acceptsPackage() const;

  // Draws `view`: the one place the widgets change.
  void render(const viewer::HomeView& view);
  // What was drawn last.
  const viewer::HomeView& shownView() const noexcept { return _shown; }
  viewer::HomePresenter& presenter() const noexcept { return *_presenter; }

  // The page's height follows from its width (heightForWidth); its minimum
  // would be the height at the narrowest width.
  QSize minimumSizeHint() const override;

  // Null until the media panel is first shown.
  MediaView* mediaView() const noexcept { return _mediaView; }
  KeyField* keyField() const noexcept { return _keyField; }

 private:
  QLayout* _buildHeader();
  QFrame* _buildOpenPanel();
  QFrame* _buildVerificationPanel();
  // Made by the first render that shows media.
  QFrame* _buildMediaPanel();
  QLayout* _buildFooter();
  // A progress row whose "Cancel" cancels the running operation.
  ProgressRow* _makeProgressRow(const QString& objectName, QWidget* parent);
  // A panel: its content column, named for accessibility after `heading`.
  QFrame* _panel(const QString& objectName, const QString& heading, QVBoxLayout*& content);

  void _unlock();
  // The rows under the Signature and Date stamp lines, made when first
  // shown; _renderLines places them among the lines.
  void _buildSignerRow();
  void _buildStampRow();
  // After an unlock that brought media, the media panel is scrolled into
  // view, unless the page was scrolled while the unlock ran.
  void _revealMedia();
  QScrollArea* _enclosingScrollArea() const;
  void _renderLines(const std::vector<viewer::LineView>& lines);
  void _renderSigner(const viewer::SignerRowView& row);
  void _renderStamp(const viewer::StampRowView& row);
  static void _renderNotice(RowSlot<StyledLabel>& slot,
                            const std::optional<viewer::Notice>& notice);

  viewer::ViewerSession& _session;
  // Report files are written on a worker of their own; it waits for a report
  // under way when the screen goes.
  QtWorker _reportWorker;
  report::WorkerReportWriter _reportWriter;
  std::shared_ptr<viewer::HomePresenter> _presenter;
  viewer::HomeView _shown;
  bool _closed = false;
  // The page's scroll position when the last unlock began.
  int _scrollAtUnlock = -1;
  // Where the reveal last put the page, and the connection that keeps it
  // there while the page grows.
  int _revealedAt = -1;
  QMetaObject::Connection _revealFollow;

  // Where each row made on first use goes; before the slots.
  RowSlots _slots{*this};

  StyledLabel* _title = nullptr;
  StyledLabel* _tagLine = nullptr;
  StyledLabel* _subTitle = nullptr;

  StyledLabel* _openHeading = nullptr;
  StyledLabel* _packageLine = nullptr;
  QPushButton* _chooseButton = nullptr;
  QLabel* _keyLabel = nullptr;
  KeyField* _keyField = nullptr;
  StyledLabel* _keyHint = nullptr;
  QPushButton* _openButton = nullptr;
  RowSlot<ProgressRow> _unlockProgress;
  RowSlot<StyledLabel> _errorLine;
  RowSlot<StyledLabel> _damageLines;
  RowSlot<DamageBar> _damageBar;
  RowSlot<QPushButton> _saveAuthenticButton;
  RowSlot<StyledLabel> _authenticNoticeLine;
  RowSlot<StyledLabel> _openNoticeLine;

  StyledLabel* _verificationHeading = nullptr;
  QWidget* _linesBox = nullptr;
  std::vector<StyledLabel*> _lineLabels;
  // Under the Signature line: the known signer, "Forget", "Remember this
  // signer…" and the label field it opens, and the book's sentence.
  QWidget* _signerRow = nullptr;
  StyledLabel* _knownSignerLine = nullptr;
  QPushButton* _forgetButton = nullptr;
  QPushButton* _rememberButton = nullptr;
  RowSlot<QWidget> _signerLabelRow;
  QLineEdit* _signerLabelField = nullptr;
  QPushButton* _rememberConfirmButton = nullptr;
  QPushButton* _rememberCancelButton = nullptr;
  RowSlot<StyledLabel> _signerNoticeLine;
  // Under the date-stamp line: the stamp's block and time, and its note.
  QWidget* _stampRow = nullptr;
  StyledLabel* _stampedLine = nullptr;
  RowSlot<StyledLabel> _stampNoteLine;
  QPushButton* _dateStampButton = nullptr;
  RowSlot<ProgressRow> _dateStampProgress;
  RowSlot<StyledLabel> _dateStampNoticeLine;
  QPushButton* _reportButton = nullptr;
  RowSlot<StyledLabel> _reportNoticeLine;

  RowSlot<QFrame> _mediaPanel;
  StyledLabel* _mediaTitle = nullptr;
  StyledLabel* _mediaDescription = nullptr;
  MediaView* _mediaView = nullptr;
  QPushButton* _saveButton = nullptr;
  RowSlot<ProgressRow> _saveProgress;
  RowSlot<StyledLabel> _saveNoticeLine;

  StyledLabel* _footer = nullptr;
  QPushButton* _aboutButton = nullptr;
  RowSlot<StyledLabel> _aboutText;
};

}  // namespace sigilmark::ui
