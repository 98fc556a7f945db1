// What the home screen shows, decided here, without a widget in sight.
//
// HomeView is one value holding every fact the screen draws: the package
// line, the enabled rules, the progress rows, the verification lines, the
// sentences in place (notices) and the media panel. HomePresenter sits beside
// the one ViewerSession: it builds a HomeView from the session's fields and
// its own notices, and runs what the user asks for (choose, open, unlock,
// check the date stamp, cancel, save). The screen keeps no state of its own
// about the package: after each change the presenter calls its change
// listener, and the screen draws `view()` in one render. Every text that came
// from outside the program (file names, title, description, sentences quoting
// paths) is already passed through displayText.
//
// Notices: one per row (open, date stamp, save), replaced by the next
// operation on that row: an open or an unlock clears all three, a date-stamp
// check clears its own, a save clears its own while it runs.
//
// Adding a row (a button, a sentence, a bar):
//   1. Add a field to HomeView (or to MediaPanelView for the media panel)
//      whose default value means "not shown", with a comment saying what it
//      holds. Sentences go into home_text.h; outside text through
//      displayText.
//   2. Fill it in HomePresenter::view() from the session's fields. A sentence
//      that answers an action of the screen (a save, a refusal) is a notice:
//      keep it in the presenter beside the three below and clear it where
//      the next operation on its row starts.
//   3. In the window (src/ui/viewer_home.cpp), make its widget in the
//      builder of its panel and draw the field in ViewerHome::render; an
//      action calls one presenter operation and returns.
//   4. Test the field here (tests/viewer/home_presenter_test.cpp) and the
//      widget in tests/ui/viewer_home_test.cpp.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/check_status.h"
#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {

// The colour a text is drawn in, by meaning; the window maps each to a token.
enum class Tone : std::uint8_t {
  plain,      // the style's own colour
  neutral,    // a line that is neither confirmed nor failed
  confirmed,  // a line whose status is "confirmed"
  warning,    // a failed line, the error sentence, a failure
};

// A sentence shown in place of a pop-up.
struct Notice {
  std::string text;
  Tone tone = Tone::plain;

  bool operator==(const Notice&) const = default;
};

// A progress bar with what is being done and "Cancel".
struct ProgressView {
  bool shown = false;
  std::string stage;
  // Work done, 0 to 1; none while there is no figure (a busy indicator).
  std::optional<double> fraction;

  bool operator==(const ProgressView&) const = default;
};

// One verification line: "label — status. detail".
struct LineView {
  std::string text;
  Tone tone = Tone::neutral;

  bool operator==(const LineView&) const = default;
};

// The media panel, shown when the session has verified media.
struct MediaPanelView {
  bool shown = false;
  std::string title;  // always shown with the panel, even when empty
  std::string description;
  bool descriptionShown = false;
  // What the media view draws (not shown as text): the MIME type as stored,
  // whose exact prefix picks image, video or audio, and the media file.
  std::string mime;
  std::string mediaPath;
  bool saveEnabled = false;
  ProgressView saveProgress;
  std::optional<Notice> saveNotice;

  bool operator==(const MediaPanelView&) const = default;
};

// The report row: "Save report…" once a package is open, and what the last
// report did.
struct ReportRowView {
  bool shown = false;
  bool enabled = false;
  // A report is being written (the button is then disabled).
  bool writing = false;
  std::optional<Notice> notice;

  bool operator==(const ReportRowView&) const = default;
};

// Under the Signature line: the confirmed signer as the known-signers book
// names it, and what can be done about it.
struct SignerRowView {
  // "Known signer: <label>", the label made safe; none when the signer is not
  // in the book (or nothing is confirmed).
  std::optional<std::string> knownSigner;
  // "Forget", beside a known signer.
  bool forgetShown = false;
  // "Remember this signer…", beside a confirmed signer not in the book (and
  // not while the book is damaged: it is never written over).
  bool rememberShown = false;
  // The label field in place, with "Remember" and "Cancel", after
  // "Remember this signer…".
  bool askingLabel = false;
  // The buttons of the row (not while the session is busy).
  bool enabled = false;
  // A book that could not be read, or a change that could not be written.
  std::optional<Notice> notice;

  bool operator==(const SignerRowView&) const = default;
};

// Under the date-stamp line: the block of a confirmed stamp.
struct StampRowView {
  // "Stamped in block 54,321,987 on 2026-03-04 12:00:05 UTC".
  std::optional<std::string> stamped;
  // What did not hold about the block, or why it could not be fetched.
  std::optional<Notice> note;

  bool operator==(const StampRowView&) const = default;
};

// Where damaged media breaks, under the error sentence (empty: not shown).
struct DamageView {
  // One sentence per damaged range (at most three, then "and N more."), or
  // the version 1 sentence alone.
  std::vector<std::string> sentences;
  // The bar: the damaged ranges as fractions (start, end) of the media's
  // length; empty shows no bar. The bar's accessible description is the
  // sentences.
  std::vector<std::pair<double, double>> spans;
  // "Save the authentic part…": shown when there is one to save.
  bool saveShown = false;
  bool saveEnabled = false;
  std::optional<Notice> saveNotice;

  bool operator==(const DamageView&) const = default;
};

// Everything the home screen shows, top to bottom.
struct HomeView {
  // The open panel.
  std::string packageLine;
  bool chooseEnabled = false;
  std::string openText;
  // "Open", and Enter in the key field.
  bool openEnabled = false;
  ProgressView unlockProgress;
  std::optional<std::string> error;  // the session's error sentence
  DamageView damage;
  std::optional<Notice> openNotice;

  // The verification panel.
  std::vector<LineView> lines;
  SignerRowView signer;  // drawn under line 2 (Signature)
  StampRowView stamp;    // drawn under line 3 (Date stamp)
  bool dateStampEnabled = false;
  ProgressView dateStampProgress;
  std::optional<Notice> dateStampNotice;

  // Under the verification lines: a report can be made for any open
  // package, unlocked or not, so the row does not wait for the media panel.
  ReportRowView report;

  MediaPanelView media;

  // The licence text under the footer, shown after "About" until the next "About".
  bool aboutShown = false;

  // Whether a dropped file is opened now (else the drop is refused in place).
  bool acceptsPackage = false;
  // Counts the unlocks that ended with media, so the screen can bring each
  // new media panel into view once.
  std::uint64_t unlocksWithMedia = 0;

  bool operator==(const HomeView&) const = default;
};

// The key field, as much as the presenter needs of it: the note beside a
// chosen package fills a blank field only.
class KeyFieldPort {
 public:
  virtual ~KeyFieldPort() = default;
  // The blank-field rule (display_text's isBlankField) on the field's text.
  virtual bool isBlank() const = 0;
  virtual void fill(std::string_view key) = 0;
};

// Writes report files of the session's state. The window's implementation
// renders them with the report library, off the owner thread.
class ReportPort {
 public:
  using Done = std::function<void(std::exception_ptr failure)>;
  virtual ~ReportPort() = default;
  // Writes the report of `session` as it is now to `path` (its extension
  // picks the form) and calls `done` later, on the owner thread, with the
  // failure or null. The session is read within the call only.
  virtual void writeReport(const ViewerSession& session, const std::string& path, Done done) = 0;
};

// The reason to quote for a failure the session passed on: the message of
// one of the program's own errors (outside text in it made safe to show),
// home_text::kUnknownFailure for anything else.
std::string failureReason(std::exception_ptr failure);

// The notice for a failure of one operation: `cancelled` (plain) for a
// cancellation, else `failedPrefix` and the reason (a warning).
Notice failureNotice(std::exception_ptr failure, std::string_view failedPrefix,
                     std::string_view cancelled);

// The last component of a path, as shown on the package line.
std::string shownFileName(std::string_view path);

class HomePresenter : public std::enable_shared_from_this<HomePresenter> {
 public:
  using ChangeListener = std::function<void()>;

  // `session`, `dialogs` and `keyField` must outlive the presenter, or
  // `shutDown` must be called first. Completions that arrive after the
  // presenter is gone touch nothing.
  // `reports`, when given, must outlive the presenter too; without it there
  // is no report row.
  static std::shared_ptr<HomePresenter> create(ViewerSession& session, FileDialogs& dialogs,
                                               KeyFieldPort& keyField,
                                               ReportPort* reports = nullptr);
  ~HomePresenter();
  HomePresenter(const HomePresenter&) = delete;
  HomePresenter& operator=(const HomePresenter&) = delete;

  // Called after every change of what view() gives: each notification of
  // the session, each progress figure, each notice.
  void setChangeListener(ChangeListener listener);

  HomeView view() const;

  // "Choose a .dvnproof file": the open dialog, then the package and its note.
  void choosePackage();
  // A package chosen outside the dialog (dropped): opened with its note read.
  void openChosen(const std::string& path);
  // A drop that is not one package file, or one that came while busy.
  void refuseDrop();
  // A failure of opening the package named on the command line.
  void showOpenFailure(std::exception_ptr failure);
  // "Open" or Enter: the key taken out of the field's text (wiped here).
  void unlock(std::string fieldText);
  // "Check date stamp", with the block's time of a confirmed stamp.
  void checkDateStamp();
  void cancel();
  // "Remember this signer…" shows the label field; "Remember" stores the
  // confirmed signer with `label`; "Cancel" hides the field again.
  void askSignerLabel();
  void rememberSigner(std::string label);
  void cancelSignerLabel();
  // "Forget" removes the known signer from the book.
  void forgetSigner();
  // "Save verified media": the save dialog with a safe suggested name, then the copy.
  void save();
  // "About": shows the licence text, or hides it again.
  void toggleAbout();
  // The name the save dialog is offered for the verified media.
  std::string suggestedSaveName() const;
  // "Save report…": the save dialog with "<package base name>-report.pdf",
  // then the report. Not while the session is busy or a report is written.
  void saveReport();
  std::string suggestedReportName() const;
  // "Save the authentic part…" of damaged media: the save dialog offering a
  // name that says what the file holds, then the session's saveAuthenticPart.
  // Never shown or played; the File line stays failed.
  void saveAuthentic();
  // The name the save dialog is offered for the authentic part.
  std::string suggestedAuthenticName() const;

  // The screen goes: nothing is reported any more and no operation starts.
  void shutDown();

 private:
  HomePresenter(ViewerSession& session, FileDialogs& dialogs, KeyFieldPort& keyField,
                ReportPort* reports);
  void _listen();
  void _changed();
  void _open(const std::string& path, bool readNote);
  void _readNote(const std::string& path);
  void _changeSigners(bool remember, std::string label);
  SignerRowView _signerRow() const;
  StampRowView _stampRow() const;
  bool _canOpen() const;

  ViewerSession& _session;
  FileDialogs& _dialogs;
  KeyFieldPort& _keyField;
  ViewerSession::ListenerId _listener = 0;
  ViewerSession::ListenerId _progressListener = 0;
  bool _shutDown = false;
  ChangeListener _onChange;

  std::optional<Notice> _openNotice;
  std::optional<Notice> _dateStampNotice;
  std::optional<Notice> _saveNotice;
  std::optional<Notice> _signerNotice;
  bool _askingSignerLabel = false;
  ReportPort* _reports = nullptr;
  bool _writingReport = false;
  std::optional<Notice> _reportNotice;
  std::optional<Notice> _authenticNotice;
  std::uint64_t _unlocksWithMedia = 0;
  bool _aboutShown = false;
};

}  // namespace sigilmark::viewer
