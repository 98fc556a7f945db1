// ViewerHome: the application's one screen. It shows the fields of the one
// ViewerSession and calls its operations; it holds no verification logic and
// keeps no copy of the session's state. `_onSession`, the session listener,
// redraws the page at every notification.
//
// Besides the rows of the page it shows, in place and never as a pop-up: a
// progress bar with "Cancel" while an unlock or a save runs, a sentence for
// a failure the session passes on (a package that cannot be read, a key note
// that cannot be read, a save that fails, a cancelled unlock or save), and
// where the last save went.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace sigilmark::ui {

class KeyField;
class MediaView;
class StyledLabel;

// A progress bar with what is being done and a "Cancel" button.
class ProgressRow : public QWidget {
  Q_OBJECT

 public:
  ProgressRow(const QString& objectName, QWidget* parent);
  void showProgress(const std::optional<viewer::OperationProgress>& progress);
  QPushButton* cancelButton() const noexcept { return _cancel; }
  QProgressBar* bar() const noexcept { return _bar; }
  StyledLabel* stage() const noexcept { return _stage; }

 private:
  StyledLabel* _stage;
  QProgressBar* _bar;
  QPushButton* _cancel;
};

class ViewerHome : public QWidget {
  Q_OBJECT

 public:
  // `session` and `dialogs` must outlive the screen.
  ViewerHome(viewer::ViewerSession& session, viewer::FileDialogs& dialogs,
             QWidget* parent = nullptr);
  ~ViewerHome() override;

  // Opens `path` as if it had been chosen in the file dialog (the note
  // beside it is read): a package dropped onto the window.
  void openChosen(const std::string& path);

  // A failure the entry got from opening the package named on the command
  // line: shown as one sentence in place.
  void showOpenFailure(std::exception_ptr failure);

  // The window closes: the player goes, the key field is wiped, and the
  // screen stops listening to the session. Nothing is redrawn afterwards.
  void close();

  // Whether a package may be dropped now (the same rule as choosing one).
  bool acceptsPackage() const;

  // The page's height follows from its width (heightForWidth); its minimum
  // would be the height at the narrowest width.
  QSize minimumSizeHint() const override;

  MediaView* mediaView() const noexcept { return _mediaView; }
  KeyField* keyField() const noexcept { return _keyField; }

 private:
  friend class ViewerHomeTest;

  void _choosePackage();
  void _open(const std::string& path, bool readNote);
  void _unlock();
  void _save();
  void _checkDateStamp();
  void _onSession();
  void _onProgress();
  void _redraw();
  void _drawChecks();
  void _drawMedia();
  void _checkLine(StyledLabel* label, const viewer::ProofCheckResult& line);
  QFrame* _panel(const QString& objectName, QVBoxLayout*& content);
  bool _openEnabled() const;

  // A sentence shown in place of a failure the session passed on.
  struct Notice {
    QString text;
    bool warning = true;
  };
  void _setOpenNotice(std::optional<Notice> notice);
  void _setSaveNotice(std::optional<Notice> notice);
  // `cancelled` as a plain notice when `failure` is a cancellation, else
  // `failed` filled with the failure's sentence, as a warning.
  static Notice _failureNotice(std::exception_ptr failure, const QString& cancelled,
                               const QString& failed);

  viewer::ViewerSession& _session;
  viewer::FileDialogs& _dialogs;
  viewer::ViewerSession::ListenerId _listener = 0;
  viewer::ViewerSession::ListenerId _progressListener = 0;
  bool _closed = false;
  // Completions that arrive after the screen is gone touch nothing of it.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  std::optional<Notice> _openNotice;
  std::optional<Notice> _saveNotice;

  StyledLabel* _title;
  StyledLabel* _tagLine;
  StyledLabel* _subTitle;

  StyledLabel* _openHeading;
  StyledLabel* _packageLine;
  QPushButton* _chooseButton;
  QLabel* _keyLabel;
  KeyField* _keyField;
  StyledLabel* _keyHint;
  QPushButton* _openButton;
  ProgressRow* _unlockProgress;
  StyledLabel* _errorLine;
  StyledLabel* _openNoticeLine;

  StyledLabel* _verificationHeading;
  QVBoxLayout* _checkLines;
  std::vector<StyledLabel*> _checkLabels;
  QPushButton* _dateStampButton;

  QFrame* _mediaPanel;
  StyledLabel* _mediaTitle;
  StyledLabel* _mediaDescription;
  MediaView* _mediaView;
  QPushButton* _saveButton;
  ProgressRow* _saveProgress;
  StyledLabel* _savedLine;
  StyledLabel* _saveNoticeLine;

  StyledLabel* _footer;
};

}  // namespace sigilmark::ui
