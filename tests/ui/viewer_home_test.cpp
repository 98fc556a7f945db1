// The home screen against a real session whose worker holds every job until
// the test releases it, so each state of the session can be looked at.
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/archive_encryption_handler.h"
#include "core/crypto/crypto_init.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/json_rpc_server.h"
#include "support/package_writer.h"
#include "support/signature_vectors.h"
#include "support/test_files.h"
#include "support/ui_fixtures.h"
#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/key_field.h"
#include "ui/media_view.h"
#include "ui/styled_label.h"
#include "ui/viewer_app.h"
#include "ui/viewer_home.h"
#include "viewer/check_status.h"
#include "viewer/known_signers.h"
#include "viewer/viewer_files.h"

namespace sigilmark::ui {

using uitest::Files;
using uitest::HeldWorker;
using uitest::PackageFile;
using uitest::PackageOptions;
using viewer::CheckStatus;
using viewer::ProofCheckResult;
using viewer::SessionOperation;

namespace {

// The File line of a package that is open and locked, as the screen draws it.
QString fileLineLocked() {
  // Put together from the expected-lines constants, so the tests compare the whole sentence. It
  // must hold both right after an open and after a cancelled unlock.
  return QString::fromStdString(testing::expected::kFileLabel + " \u2014 unchecked. " +
                                testing::expected::kFileNotUnlocked);
}

// What the screen shows in one state of the session.
struct Expected {
  // Still the "no package" text while an open runs: the name appears once the open has succeeded.
  QString packageLine;
  QString openText;
  bool openEnabled;
  // How many check lines are drawn: none without a package, three from the moment one is open,
  // whether it is locked or not.
  int lines;
  bool dateStampEnabled;
  bool chooseEnabled;
  bool mediaShown;
  // Looked at only when mediaShown is true, because the button belongs to the media panel. Rows
  // without media hold false here as a filler.
  bool saveEnabled;
  bool errorShown;
};

// Recipes for _reach, not states of the session. opening, unlocking, checkingDateStamp and saving
// end with a job still held by the worker; the others end with nothing running, so several of them
// share SessionOperation::none and differ only in what the screen shows.
enum class Setup {
  empty,
  opening,
  notAPackage,
  openLocked,
  unlocking,
  wrongKey,
  openUnlocked,
  checkingDateStamp,
  saving,
};

struct StateRow {
  const char* name;
  Setup setup;
  SessionOperation operation;
  Expected expected;
};

// Has to stay above kStateRows: the table copies this string while the file's globals are being
// initialised, which happens in the order they are defined.
const QString kPackageName = QStringLiteral("harbour.dvnproof");

// The values after the two texts are, in order: open enabled, line count, date stamp enabled,
// choose enabled, media shown, save enabled, error shown. The two kinds of running work differ in
// the media column: a date-stamp check or a save keeps the panel with its save button disabled,
// while an unlock takes the panel away.
const StateRow kStateRows[] = {
    {"empty",
     Setup::empty,
     SessionOperation::none,
     {home_text::kNoPackage, home_text::kOpen, false, 0, false, true, false, false, false}},
    {"working: opening",
     Setup::opening,
     SessionOperation::opening,
     {home_text::kNoPackage, home_text::kWorking, false, 0, false, false, false, false, false}},
    {"not a package",
     Setup::notAPackage,
     SessionOperation::none,
     {home_text::kNoPackage, home_text::kOpen, false, 0, false, true, false, false, true}},
    {"open and locked",
     Setup::openLocked,
     SessionOperation::none,
     {kPackageName, home_text::kOpen, true, 3, true, true, false, false, false}},
    {"working: unlocking",
     Setup::unlocking,
     SessionOperation::unlocking,
     {kPackageName, home_text::kWorking, false, 3, false, false, false, false, false}},
    {"open and locked after a wrong key",
     Setup::wrongKey,
     SessionOperation::none,
     {kPackageName, home_text::kOpen, true, 3, true, true, false, false, true}},
    {"open and unlocked",
     Setup::openUnlocked,
     SessionOperation::none,
     {kPackageName, home_text::kOpen, true, 3, true, true, true, true, false}},
    {"working: date stamp",
     Setup::checkingDateStamp,
     SessionOperation::checkingDateStamp,
     {kPackageName, home_text::kWorking, false, 3, false, false, true, false, false}},
    {"working: saving",
     Setup::saving,
     SessionOperation::saving,
     {kPackageName, home_text::kWorking, false, 3, false, false, true, false, false}},
};

// The rows the page makes only when it first shows them.
const char* const kRowsMadeWhenShown[] = {
    "unlockProgress",      "errorLine",       "damageLines", "damageBar",
    "saveAuthenticButton", "authenticNotice", "openNotice",  "signerRow",
    "signerLabelField",    "stampRow",        "stampNote",   "dateStampProgress",
    "dateStampNotice",     "reportNotice",    "mediaPanel",  "mediaView",
    "saveButton",          "saveProgress",    "saveNotice",  "aboutText",
};

// What is done after a state is reached, to show more rows.
enum class Then { nothing, finish, cancel, about };

// One way to make late rows appear: reach a setup, do one more thing, then expect the named
// widgets on screen. The list names what must be visible and is not complete; "saving", for
// example, names only the progress row although the media panel is there too.
struct ShownRows {
  const char* name;
  Setup setup;
  Then then;
  std::vector<const char*> shown;
};

const ShownRows kShownRows[] = {
    {"unlock running", Setup::unlocking, Then::nothing, {"unlockProgress"}},
    {"unlock cancelled", Setup::unlocking, Then::cancel, {"openNotice"}},
    {"wrong key", Setup::wrongKey, Then::nothing, {"errorLine"}},
    {"unlocked", Setup::openUnlocked, Then::nothing, {"mediaPanel", "mediaView", "saveButton"}},
    {"date stamp running",
     Setup::checkingDateStamp,
     Then::nothing,
     {"dateStampProgress", "mediaPanel"}},
    {"date stamp cancelled",
     Setup::checkingDateStamp,
     Then::cancel,
     {"dateStampNotice", "mediaPanel"}},
    {"saving", Setup::saving, Then::nothing, {"saveProgress"}},
    {"saved", Setup::saving, Then::finish, {"saveNotice"}},
    {"licence", Setup::empty, Then::about, {"aboutText"}},
    {"licence under the media", Setup::openUnlocked, Then::about, {"mediaPanel", "aboutText"}},
};

// The order the page draws its rows in, top to bottom, in each panel and
// on the page itself, whether they were made with the page or later.
struct DrawnOrder {
  const char* parent;
  // The full order, including rows that may not exist yet. verifyDrawnOrder drops the missing ones
  // before it compares, so a new row of the page has to be added here at its place to be checked
  // at all.
  std::vector<const char*> rows;
};

// signerRow and stampRow are not listed, because they sit inside checkLines among the sentences.
// The tests for the signer label and for the block time check their places by layout index
// instead.
const DrawnOrder kDrawnOrder[] = {
    {"viewerHome",
     {"title", "tagLine", "subTitle", "openPanel", "verificationPanel", "mediaPanel", "footer",
      "aboutButton", "aboutText"}},
    {"openPanel",
     {"openHeading", "packageLine", "chooseButton", "keyLabel", "keyField", "keyHint", "openButton",
      "unlockProgress", "errorLine", "damageLines", "damageBar", "saveAuthenticButton",
      "authenticNotice", "openNotice"}},
    {"verificationPanel",
     {"verificationHeading", "checkLines", "dateStampButton", "dateStampProgress",
      "dateStampNotice", "reportButton", "reportNotice"}},
    {"mediaPanel",
     {"mediaTitle", "mediaDescription", "mediaView", "saveButton", "saveProgress", "saveNotice"}},
};

// The names of the widgets of `layout` in their order, through its
// sub-layouts.
void collectLaidOut(const QLayout& layout, QStringList& names) {
  // A nested layout is walked at the point where it stands, which keeps the names in drawing
  // order. A widget's own layout is not entered, so a panel counts as one name in its parent.
  // Spacers are neither widget nor layout and add nothing; a widget without a name adds an empty
  // string, which verifyDrawnOrder filters out.
  for (int i = 0; i < layout.count(); ++i) {
    QLayoutItem* item = layout.itemAt(i);
    if (item->widget() != nullptr) {
      names.push_back(item->widget()->objectName());
    } else if (item->layout() != nullptr) {
      collectLaidOut(*item->layout(), names);
    }
  }
}

// The widget's place on the page.
QRect placeIn(const QWidget& page, const QWidget& widget) {
  // Widgets in different panels have positions relative to different parents. Mapping both to the
  // page makes their rectangles comparable; the widget must be a descendant of the page for this
  // to work.
  return {widget.mapTo(&page, QPoint(0, 0)), widget.size()};
}

// Whether `next` is read after `first` on the page: lower, to its right in
// the same row, or inside it (a field's button). Centres are compared: a
// button's frame reaches into the rows beside it (its layout margins).
bool readsAfter(const QRect& first, const QRect& next) {
  const int lower = next.center().y() - first.center().y();
  // Centres up to 2 pixels apart count as one row, since controls of unequal height may not line
  // up exactly. With centres at 100 and 102 the horizontal position decides; at 100 and 103 the
  // second one is lower and simply comes after.
  const bool sameRow = std::abs(lower) <= 2;
  return (!sameRow && lower > 0) || (sameRow && next.center().x() > first.center().x()) ||
         first.contains(next);
}

// The widgets on screen that accessibility clients read as leaves, in the
// order they read them (depth first).
void collectReadLeaves(QAccessibleInterface& node, QList<QWidget*>& leaves) {
  bool anyShown = false;
  // Children that are not widgets, and widgets that are hidden, are passed over together with
  // everything below them. Their parent can then still be a leaf, as a field is when its only
  // children are of that sort.
  for (int i = 0; i < node.childCount(); ++i) {
    QAccessibleInterface* child = node.child(i);
    auto* widget = child != nullptr ? qobject_cast<QWidget*>(child->object()) : nullptr;
    if (widget == nullptr || !widget->isVisible()) {
      continue;
    }
    anyShown = true;
    collectReadLeaves(*child, leaves);
  }
  // Reached with no visible widget below the node, so the node itself is what a client reads. A
  // container with even one visible child is left out, because only its contents have a place in
  // the order.
  if (!anyShown) {
    leaves.push_back(qobject_cast<QWidget*>(node.object()));
  }
}

}  // namespace

// Each test makes its own screen and session, so no state of the window passes from one test to
// the next. What they share is the temporary folder and one sealed package. A slot whose name ends
// in _data supplies the rows for the slot of the same name without that ending, which then runs
// once per row.
class ViewerHomeTest : public QObject {
  Q_OBJECT

 private:
  // One screen over a held session, in a window of its own.
  struct Screen {
    // The order of these members matters. The session is built on the worker, and the window on
    // the session and the dialogs; members are destroyed in reverse, so the window goes first and
    // the worker last. Moving the worker below the session would hand makeSession an object that
    // does not exist yet.
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    std::unique_ptr<viewer::ViewerSession> session = uitest::makeSession(worker);
    std::unique_ptr<ViewerApp> window;

    Screen() {
      window = std::make_unique<ViewerApp>(*session, &dialogs);
      // Without this, isVisible() would be false for all widgets and the checks for shown rows
      // could not pass.
      window->show();
    }
    ViewerHome& home() { return window->home(); }
    template <typename T>
    T* find(const char* name) {
      T* widget = window->findChild<T*>(QString::fromLatin1(name));
      if (widget == nullptr) {
        // Ends the whole test program, not just the current test. Use find, button and label for
        // widgets that must exist by now, and shown() for a row that the page may not have made
        // yet.
        qFatal("no widget named %s", name);
      }
      return widget;
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    StyledLabel* label(const char* name) { return find<StyledLabel>(name); }
    KeyField* keyField() { return home().keyField(); }
    QWidget* mediaPanel() { return find<QWidget>("mediaPanel"); }
    // Whether the widget named `name` is on screen. A row that was never
    // shown has no widget (the page makes its hidden rows when first shown).
    bool shown(const char* name) {
      QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
      return widget != nullptr && widget->isVisible();
    }

    // Chooses `path` in the open dialog and lets the open (and note) finish.
    void choose(const std::string& path) {
      // The answer has to be queued before the click, because the dialog is asked while the click
      // is being handled.
      dialogs.queueAnswer(path);
      QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
      worker.releaseAll();
    }
    void unlockWith(const std::string& key) {
      // Uses the package that is already open, so a choose must come first. The key stays in the
      // field afterwards, and a later click on the open button unlocks with it again.
      keyField()->setText(QString::fromStdString(key));
      QTest::mouseClick(button("openButton"), Qt::LeftButton);
      worker.releaseAll();
    }
  };

  Files _files;
  // Sealed once in initTestCase with the default options and then only read. Tests that need a
  // note beside the package, or other options, make a separate folder, because a note placed here
  // would fill the key field in the other tests.
  PackageFile _package;

  // Drives the page with clicks, as a user would, until the wanted state is reached. Apart from
  // empty, which does nothing and resets nothing, each case begins by choosing a file. A screen
  // can therefore be taken to another state by a second call, provided nothing is running: the
  // choose button is disabled while the session works.
  void _reach(Screen& screen, Setup setup) {
    switch (setup) {
      case Setup::empty:
        return;
      case Setup::opening:
        // The same steps as choose() but without releasing the worker, so the open stays in
        // progress.
        screen.dialogs.queueAnswer(_package.path);
        QTest::mouseClick(screen.button("chooseButton"), Qt::LeftButton);
        return;
      case Setup::notAPackage:
        // The name ends like a package's, so what makes the open fail is the content.
        screen.choose(_files.file("notes.dvnproof", "just some text, not a package"));
        return;
      case Setup::openLocked:
        screen.choose(_package.path);
        return;
      case Setup::unlocking:
        screen.choose(_package.path);
        // Written out instead of calling unlockWith, which would release the worker and let the
        // unlock finish.
        screen.keyField()->setText(QString::fromStdString(_package.key));
        QTest::mouseClick(screen.button("openButton"), Qt::LeftButton);
        return;
      case Setup::wrongKey:
        screen.choose(_package.path);
        screen.unlockWith("not-the-key");
        return;
      case Setup::openUnlocked:
        screen.choose(_package.path);
        screen.unlockWith(_package.key);
        return;
      case Setup::checkingDateStamp:
        // Goes through the whole unlock first, with its jobs released. Only the click that follows
        // leaves a job held.
        _reach(screen, Setup::openUnlocked);
        QTest::mouseClick(screen.button("dateStampButton"), Qt::LeftButton);
        return;
      case Setup::saving:
        _reach(screen, Setup::openUnlocked);
        // Nothing is written until a test releases the worker; the save then lands in the shared
        // folder under this name.
        screen.dialogs.queueAnswer(_files.path("saved.png"));
        QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
        return;
    }
  }

 private slots:
  void initTestCase() {
    // Runs once before the first test. The cryptography is initialised before the package is
    // sealed, and the theme is applied before any window exists.
    crypto::init();
    ViewerApp::applyTheme(*qApp);
    _package = _files.package(kPackageName.toStdString());
  }

  void everyStateOfTheSession_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kStateRows); ++i) {
      // The index travels as a plain int, which needs no meta-type registration as a StateRow
      // would; the row's name becomes the tag printed when it fails.
      QTest::newRow(kStateRows[i].name) << static_cast<int>(i);
    }
  }

  void everyStateOfTheSession() {
    QFETCH(int, row);
    const StateRow& state = kStateRows[row];
    Screen screen;
    _reach(screen, state.setup);

    // Checked first: if the setup did not reach its state, the test fails here and not with a
    // confusing mismatch on the screen.
    QCOMPARE(screen.session->operation(), state.operation);
    const Expected& expected = state.expected;
    QCOMPARE(screen.label("packageLine")->plainText(), expected.packageLine);
    QCOMPARE(screen.button("openButton")->text(), expected.openText);
    QCOMPARE(screen.button("openButton")->isEnabled(), expected.openEnabled);
    // The pattern also matches the name of the container, "checkLines". Asking for StyledLabel
    // children leaves only the sentences themselves, checkLine0 to checkLine2.
    QCOMPARE(screen.home().findChildren<StyledLabel*>(QRegularExpression("^checkLine")).size(),
             expected.lines);
    QCOMPARE(screen.button("dateStampButton")->isEnabled(), expected.dateStampEnabled);
    QCOMPARE(screen.button("chooseButton")->isEnabled(), expected.chooseEnabled);
    QCOMPARE(screen.shown("mediaPanel"), expected.mediaShown);
    // The guard is needed because button() ends the program when the save button has not been
    // made, which is the case until the media panel is first shown.
    if (expected.mediaShown) {
      QCOMPARE(screen.button("saveButton")->isEnabled(), expected.saveEnabled);
      QVERIFY(screen.button("playButton")->isHidden());  // an image has no "Play"
    }
    QCOMPARE(screen.shown("errorLine"), expected.errorShown);
    // The key field stays editable whatever runs.
    QVERIFY(screen.keyField()->isEnabled());
    QVERIFY(!screen.keyField()->isReadOnly());
    screen.worker.releaseAll();
  }

  void notAPackageShowsTheFormatSentenceUnderTheButton() {
    Screen screen;
    _reach(screen, Setup::notAPackage);
    QVERIFY(screen.session->error().has_value());
    // The expected sentence is taken from the session, so this checks that the page passes it on
    // unchanged, whatever its wording.
    QCOMPARE(screen.label("errorLine")->plainText(),
             QString::fromStdString(*screen.session->error()));
    QCOMPARE(screen.label("errorLine")->textColor(), colors::color(colors::kWarning));
  }

  void enterFollowsTheOpenButton() {
    Screen screen;
    // No package: Enter starts nothing.
    screen.keyField()->setText(QString::fromStdString(_package.key));
    // The key is already typed, so the missing package is the only reason for Enter to do nothing.
    // The empty worker shows that no job was queued either.
    QTest::keyClick(screen.keyField(), Qt::Key_Return);
    QCOMPARE(screen.session->operation(), SessionOperation::none);
    QCOMPARE(screen.worker.held(), std::size_t{0});

    screen.choose(_package.path);
    screen.keyField()->setText(QString::fromStdString(_package.key));
    QTest::keyClick(screen.keyField(), Qt::Key_Return);
    QCOMPARE(screen.session->operation(), SessionOperation::unlocking);
    // While the unlock runs, Enter starts nothing more.
    const std::size_t held = screen.worker.held();
    // Key_Enter is the key on the numeric pad and Key_Return the main one; both are used so that
    // both are covered. An unchanged number of held jobs shows that no second unlock was queued
    // behind the first.
    QTest::keyClick(screen.keyField(), Qt::Key_Enter);
    QCOMPARE(screen.worker.held(), held);
    screen.worker.releaseAll();
    QVERIFY(screen.session->verified().has_value());
    // A failed or successful unlock keeps the field's text.
    QCOMPARE(screen.keyField()->text(), QString::fromStdString(_package.key));
  }

  void theNoteFillsOnlyABlankField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QStringLiteral("from-the-note");
    // Spaces and a tab count as blank, so the note may replace them. The last row is the opposite
    // case: text with blanks around it is kept exactly, blanks included.
    QTest::newRow("blanks only") << QStringLiteral("  \t ") << QStringLiteral("from-the-note");
    // The text module's white-space set, not QString::trimmed's.
    QTest::newRow("byte-order mark only")
        << QStringLiteral("\uFEFF") << QStringLiteral("from-the-note");
    QTest::newRow("typed text") << QStringLiteral("typed") << QStringLiteral("typed");
    QTest::newRow("typed text with blanks")
        << QStringLiteral(" typed ") << QStringLiteral(" typed ");
  }

  void theNoteFillsOnlyABlankField() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Files files;
    const PackageFile package = files.package("noted.dvnproof");
    files.noteBeside(package.path, "from-the-note");
    Screen screen;
    // Typed before the package is chosen, because the note is read as part of opening and the
    // field is judged at that time.
    screen.keyField()->setText(typed);
    screen.choose(package.path);
    QCOMPARE(screen.keyField()->text(), expected);
  }

  void aPackageNamedOnTheCommandLineNeverFillsTheField() {
    Files files;
    const PackageFile package = files.package("launched.dvnproof");
    // A readable note really lies beside the package, so an empty field at the end cannot be
    // explained by there being nothing to read.
    files.noteBeside(package.path, "from-the-note");
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    auto session = uitest::makeSession(worker);
    // As the entry does: open first, then make the screen.
    session->openPackage(package.path);
    worker.releaseAll();
    ViewerApp window(*session, &dialogs);
    window.show();
    // Anything the window queued while it was being made runs now. If the page had asked for the
    // note, the key would be in the field when it is checked below.
    worker.releaseAll();
    QVERIFY(session->preview().has_value());
    QCOMPARE(window.home().keyField()->text(), QString());
    QCOMPARE(window.findChild<StyledLabel*>("packageLine")->plainText(),
             QStringLiteral("launched.dvnproof"));
  }

  // Walks one screen through three transitions. A date-stamp check leaves the unlocked media where
  // it is and only disables saving; a new unlock and a new open both take the panel away, and
  // after the open it stays away until the next unlock.
  void theMediaPanelGoesOnOpenAndUnlockButStaysForTheDateStamp() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    QVERIFY(screen.shown("mediaPanel"));

    QTest::mouseClick(screen.button("dateStampButton"), Qt::LeftButton);
    QCOMPARE(screen.session->operation(), SessionOperation::checkingDateStamp);
    QVERIFY(screen.shown("mediaPanel"));
    QVERIFY(!screen.button("saveButton")->isEnabled());
    screen.worker.releaseAll();
    QVERIFY(screen.shown("mediaPanel"));
    QVERIFY(screen.button("saveButton")->isEnabled());

    // The key from the setup is still in the field, so this click starts a second unlock. The
    // panel must be gone while the job is still held, not only when the result arrives.
    QTest::mouseClick(screen.button("openButton"), Qt::LeftButton);
    QCOMPARE(screen.session->operation(), SessionOperation::unlocking);
    QVERIFY(!screen.shown("mediaPanel"));
    screen.worker.releaseAll();
    QVERIFY(screen.shown("mediaPanel"));

    // Choosing the very same file again also locks it, so media from the earlier unlock does not
    // stay on screen.
    screen.choose(_package.path);
    QVERIFY(!screen.shown("mediaPanel"));
  }

  void aLineIsColouredByItsExactStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QColor>("color");
    // Unchecked and absent share the neutral colour: a check that was not made, or had nothing to
    // look at, looks neither good nor bad. Only a failure is drawn as a warning.
    QTest::newRow("unchecked") << int(CheckStatus::unchecked)
                               << colors::color(colors::kNeutralLine);
    QTest::newRow("absent") << int(CheckStatus::absent) << colors::color(colors::kNeutralLine);
    QTest::newRow("failed") << int(CheckStatus::failed) << colors::color(colors::kWarning);
    QTest::newRow("confirmed") << int(CheckStatus::confirmed) << colors::color(colors::kConfirmed);
  }

  void aLineIsColouredByItsExactStatus() {
    QFETCH(int, status);
    QFETCH(QColor, color);
    Screen screen;
    _reach(screen, Setup::openLocked);
    // A state whose first line has the status under test, drawn by render.
    viewer::HomeView view = screen.home().shownView();
    // A line carries a tone and not a status, so the status under test is turned into a tone
    // first. Unchecked and absent both end up as neutral.
    const auto tone = status == int(CheckStatus::confirmed) ? viewer::Tone::confirmed
                      : status == int(CheckStatus::failed)  ? viewer::Tone::warning
                                                            : viewer::Tone::neutral;
    // The view is a copy, and front() needs at least one line in it; the open, locked package
    // supplies three. Rendering the changed copy puts the sentence and tone on screen without any
    // change to the session.
    view.lines.front() = viewer::LineView{"Signature \u2014 a line.", tone};
    screen.home().render(view);
    StyledLabel* label = screen.label("checkLine0");
    QCOMPARE(label->textColor(), color);
    QCOMPARE(label->font().family(), loadAppFonts().spaceMono);
  }

  void theLinesOfAnUnlockAreDrawnInOrder() {
    Screen screen;
    _reach(screen, Setup::openLocked);
    QCOMPARE(screen.label("checkLine0")->plainText(), fileLineLocked());
    // Chooses the package a second time on the same screen and unlocks it, so the labels are
    // checked after being redrawn and not when freshly made.
    _reach(screen, Setup::openUnlocked);
    const auto& checks = screen.session->checks();
    // Label number i must begin with the name of check number i, so swapped or shifted lines fail
    // although the number of lines is right.
    for (std::size_t i = 0; i < checks.size(); ++i) {
      StyledLabel* label = screen.label(qPrintable(QStringLiteral("checkLine%1").arg(i)));
      QVERIFY(label->plainText().startsWith(QString::fromStdString(checks[i].label) +
                                            QStringLiteral(" — ")));
    }
    QCOMPARE(screen.label("checkLine0")->textColor(), colors::color(colors::kConfirmed));
  }

  void theDescriptionRowIsHiddenWhenEmpty_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::newRow("both") << QStringLiteral("Pier") << QStringLiteral("At dawn");
    QTest::newRow("no description") << QStringLiteral("Pier") << QString();
    QTest::newRow("empty title") << QString() << QStringLiteral("At dawn");
  }

  void theDescriptionRowIsHiddenWhenEmpty() {
    QFETCH(QString, title);
    QFETCH(QString, description);
    Files files;
    PackageOptions options;
    options.title = title.toStdString();
    options.description = description.toStdString();
    const PackageFile package = files.package("described.dvnproof", options);
    Screen screen;
    screen.choose(package.path);
    screen.unlockWith(package.key);
    // The title row stays even when the title is empty; only the description row disappears. Its
    // text is still compared while hidden, so an old description may not linger in it.
    QVERIFY(screen.label("mediaTitle")->isVisible());
    QCOMPARE(screen.label("mediaTitle")->plainText(), title);
    QCOMPARE(screen.label("mediaDescription")->isVisible(), !description.isEmpty());
    QCOMPARE(screen.label("mediaDescription")->plainText(), description);
  }

  // A sender's text without a break (10,000 characters of title, a long
  // file name) wraps inside the page: the key field, "Show key" and the
  // media stay on screen and nothing scrolls sideways.
  void aLongUnbrokenTitleNeverWidensThePage() {
    Files files;
    PackageOptions options;
    options.title = std::string(10000, 'W');
    options.description = std::string(3000, 'd');
    // With its ending the name is 209 characters long, which stays below the 255 that common file
    // systems allow.
    const PackageFile package = files.package(std::string(200, 'n') + ".dvnproof", options);
    Screen screen;
    screen.choose(package.path);
    screen.unlockWith(package.key);
    QVERIFY(screen.shown("mediaPanel"));
    QScrollArea* page = screen.window->page();
    const int viewport = page->viewport()->width();
    // The layout settles on the event loop, so the width is polled and not read once.
    QTRY_VERIFY(screen.home().width() <= viewport);
    for (const char* name : {"keyField", "keyVisibilityButton", "mediaTitle", "mediaDescription",
                             "packageLine", "mediaView", "openButton"}) {
      QWidget* widget = screen.find<QWidget>(name);
      const QRect inPage(widget->mapTo(&screen.home(), QPoint(0, 0)), widget->size());
      // QRect::right() is the last column inside the rectangle: a widget at 0 with a width of 900
      // ends at 899 and fits a 900-pixel view, which is why the comparison is strict.
      QVERIFY2(inPage.right() < viewport, name);
    }
    // The whole title is still there, for the eye and for a screen reader.
    QCOMPARE(screen.label("mediaTitle")->accessibleName().size(), 10000);
  }

  // The date-stamp check shows what it does and can be cancelled in place;
  // the progress row under "Open" stays hidden, as it does during a save.
  void theDateStampCheckCanBeCancelled() {
    Screen screen;
    _reach(screen, Setup::checkingDateStamp);
    QWidget* progress = screen.find<QWidget>("dateStampProgress");
    QVERIFY(progress->isVisible());
    QCOMPARE(screen.label("dateStampProgressStage")->plainText(), home_text::kStageDateStamp);
    QVERIFY(!screen.find<QWidget>("unlockProgress")->isVisible());
    // The operation is back to none and the buttons work again while the worker still holds the
    // job. Cancelling takes effect at the click and does not wait for the job to end; the job is
    // released further down, after these checks.
    QTest::mouseClick(screen.button("dateStampProgressCancel"), Qt::LeftButton);
    QCOMPARE(screen.session->operation(), SessionOperation::none);
    QVERIFY(!progress->isVisible());
    QVERIFY(screen.button("chooseButton")->isEnabled());
    QVERIFY(screen.button("openButton")->isEnabled());
    QVERIFY(screen.button("saveButton")->isEnabled());
    // Only the end of the line is compared, because the sentence comes after the label of the
    // check. The line returns to "not checked" and does not turn into a failure.
    QVERIFY(screen.label("checkLine2")
                ->plainText()
                .endsWith(QString::fromUtf8(viewer::check_text::kDateStampNotChecked.data())));
    QCOMPARE(screen.label("dateStampNotice")->plainText(), home_text::kDateStampCancelled);
    screen.worker.releaseAll();

    // A save shows its own row only.
    _reach(screen, Setup::saving);
    QVERIFY(screen.find<QWidget>("saveProgress")->isVisible());
    QVERIFY(!screen.find<QWidget>("unlockProgress")->isVisible());
    QVERIFY(!screen.find<QWidget>("dateStampProgress")->isVisible());
    // The next check starts its row afresh.
    screen.worker.releaseAll();
    // The notice left by the cancelled check must be gone as soon as a new one starts, while its
    // job is still held.
    QTest::mouseClick(screen.button("dateStampButton"), Qt::LeftButton);
    QVERIFY(!screen.label("dateStampNotice")->isVisible());
    screen.worker.releaseAll();
  }

  // At 1100×760 the media is below the fold: an unlock brings it into view,
  // unless the page was scrolled while the unlock ran.
  void anUnlockBringsTheMediaIntoView() {
    // Two runs, each on a fresh screen: first nobody touches the page and the media must come into
    // view, then the page is scrolled during the unlock and must stay where it was put.
    for (const bool scrolledMeanwhile : {false, true}) {
      Screen screen;
      screen.window->resize(1100, 760);
      QScrollArea* page = screen.window->page();
      screen.choose(_package.path);
      screen.keyField()->setText(QString::fromStdString(_package.key));
      QTest::mouseClick(screen.button("openButton"), Qt::LeftButton);
      if (scrolledMeanwhile) {
        // Waits until the page can scroll at least this far. Before the layout has settled the
        // maximum may be lower, and setValue would be clamped to it, so the later comparison with
        // 5 would mean nothing.
        QTRY_VERIFY(page->verticalScrollBar()->maximum() >= 5);
        page->verticalScrollBar()->setValue(5);
      }
      screen.worker.releaseAll();
      QVERIFY(screen.shown("mediaPanel"));
      if (scrolledMeanwhile) {
        QTest::qWait(50);  // the reveal is queued: give it a chance to run
        QCOMPARE(page->verticalScrollBar()->value(), 5);
        continue;
      }
      // Measured in the viewport: 0 is its upper edge, a negative value means that the top has
      // scrolled out of sight.
      const auto panelTop = [&] {
        return screen.mediaPanel()->mapTo(page->viewport(), QPoint(0, 0)).y();
      };
      // Its top at the top of the view, or the page scrolled to its end.
      const auto revealed = [&] {
        // Two results count as success. Either the panel's top lies within the first 16 pixels, or
        // the page has reached its end and cannot bring the panel any higher. With the top at 300,
        // for example, only a scroll bar at its maximum passes.
        return panelTop() >= 0 && (panelTop() <= 16 || page->verticalScrollBar()->value() ==
                                                           page->verticalScrollBar()->maximum());
      };
      QTRY_VERIFY2(revealed(),
                   qPrintable(QStringLiteral("panel at %1 in a view %2 high, scrolled %3 of %4")
                                  .arg(panelTop())
                                  .arg(page->viewport()->height())
                                  .arg(page->verticalScrollBar()->value())
                                  .arg(page->verticalScrollBar()->maximum())));
    }
  }

  void theKeyIsWrittenInMediumText() {
    Screen screen;
    QCOMPARE(screen.keyField()->palette().color(QPalette::Text),
             colors::color(colors::kMediumText));
  }

  // What the rows show together: only the part after the last slash or backslash is kept, then
  // leading dots, control characters, direction marks and outer blanks are dropped. If nothing is
  // left, as with ".." or "media/", a default name with the ending for the media type is offered.
  void theSaveDialogIsOfferedASafeName_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("pier.png") << QStringLiteral("pier.png");
    QTest::newRow("climbs out") << QStringLiteral("../../.bashrc") << QStringLiteral("bashrc");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("windows folders")
        << QStringLiteral("C:\\Users\\me\\pier.png") << QStringLiteral("pier.png");
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("derravon_media.png");
    QTest::newRow("ends in a folder")
        << QStringLiteral("media/") << QStringLiteral("derravon_media.png");
    // The literal is split after \x01 because a hexadecimal escape takes in as many hex digits as
    // follow. Written in one piece, the "e" of "er" would become part of the escape and the name
    // would be a different one.
    QTest::newRow("control characters") << QStringLiteral(
                                               "pi\x01"
                                               "er\n.png")
                                        << QStringLiteral("pier.png");
    // The override character makes what follows read backwards: this name would be displayed as
    // "pierexe.png" although it ends in .exe. With the mark removed the true ending can be seen.
    QTest::newRow("right-to-left override")
        << QStringLiteral("pier\u202Egnp.exe") << QStringLiteral("piergnp.exe");
    QTest::newRow("blanks") << QStringLiteral("  pier.png  ") << QStringLiteral("pier.png");
  }

  void theSaveDialogIsOfferedASafeName() {
    QFETCH(QString, offered);
    QFETCH(QString, expected);
    Files files;
    PackageOptions options;
    options.downloadName = offered.toStdString();
    const PackageFile package = files.package("named.dvnproof", options);
    Screen screen;
    screen.choose(package.path);
    screen.unlockWith(package.key);
    // The session keeps the name exactly as the package gives it. The cleaning is done for the
    // dialog's suggestion alone, so code that takes the name from the session has to clean it too.
    QCOMPARE(QString::fromStdString(screen.session->verified()->downloadName), offered);
    QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
    // No answer was queued; the test only needs the name that the dialog was asked to suggest.
    QCOMPARE(screen.dialogs.saveRequests().size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(screen.dialogs.saveRequests().front()), expected);
  }

  // Damaged media: the sentences under the error sentence, the bar drawing
  // the damaged chunk in the failure colour (its accessible description the
  // same sentences), no media panel, and "Save the authentic part…" offering
  // a name that says what the file holds.
  void aDamagedPackageShowsWhereItBreaks() {
    Files files;
    PackageOptions options;
    // Just over three chunks of 1 MiB, so the media has four chunks and the last holds 100 bytes.
    // The total is 3,145,828 bytes, which the sentence below gives as 3.1 MB.
    options.media = QByteArray(3 * 1024 * 1024 + 100, 'm');
    const PackageFile package = files.package("cut.dvnproof", options);
    {
      // One byte in the middle of the file: the ciphertext of media chunk 2
      // of 4, the second quarter of the media.
      std::fstream file(package.path, std::ios::binary | std::ios::in | std::ios::out);
      file.seekg(0, std::ios::end);
      // Half of the file is at about 1.57 million bytes. Chunk 2 runs from about 1.05 to 2.10
      // million, so the packaging around the media can shift the offset by a good deal and the
      // byte still falls inside that chunk.
      const std::streamoff middle = file.tellg() / 2;
      file.seekg(middle);
      // Exclusive-or with a non-zero value changes the byte whatever it was, so the damage does
      // not depend on the ciphertext.
      const char byte = static_cast<char>(file.get() ^ 0x5a);
      // Needed twice over: reading the byte moved the position on by one, and a file stream must
      // be repositioned between a read and a write.
      file.seekp(middle);
      file.put(byte);
    }
    Screen screen;
    screen.choose(package.path);
    screen.unlockWith(package.key);

    QVERIFY(!screen.shown("mediaPanel"));
    StyledLabel* lines = screen.label("damageLines");
    QVERIFY(lines->isVisible());
    // Chunk 2 covers bytes 1,048,576 to 2,097,152, which in decimal megabytes rounds to 1.0 and
    // 2.1. The semicolon belongs to the comparison: more text follows it, and its wording is not
    // fixed here.
    QVERIFY2(lines->plainText().startsWith(QStringLiteral("Damaged: 1.0\u20132.1 MB of 3.1 MB; ")),
             qPrintable(lines->plainText()));
    auto* bar = screen.find<QWidget>("damageBar");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->accessibleDescription(), lines->plainText());
    const QImage drawn = bar->grab().toImage();
    const int y = drawn.height() / 2;
    // Three eighths of the width is the middle of the second quarter, where the damage must be
    // drawn. The samples at one eighth and seven eighths lie well away from it and must have
    // another colour.
    QCOMPARE(drawn.pixelColor(drawn.width() * 3 / 8, y), colors::color(colors::kWarning));
    QVERIFY(drawn.pixelColor(drawn.width() / 8, y) != colors::color(colors::kWarning));
    QVERIFY(drawn.pixelColor(drawn.width() * 7 / 8, y) != colors::color(colors::kWarning));

    QPushButton* save = screen.button("saveAuthenticButton");
    QVERIFY(save->isVisible() && save->isEnabled());
    screen.dialogs.queueAnswer(files.path("kept.png"));
    QTest::mouseClick(save, Qt::LeftButton);
    screen.worker.releaseAll();
    // The suggestion is built from the package's name, the range of chunks and the media's ending.
    // Only the chunk before the damage is offered, although two more follow it.
    QCOMPARE(screen.dialogs.saveRequests().back(), std::string("cut.authentic-0-to-1-of-4.png"));
    const std::string written = files.path("kept.authentic-0-to-1-of-4.png");
    // Exactly one chunk is written. The file gets the range in its name even though the dialog
    // answered plain "kept.png", and the next line makes sure that nothing was written under the
    // plain name.
    QCOMPARE(QFileInfo(QString::fromStdString(written)).size(), qint64{1024 * 1024});
    QVERIFY(!QFileInfo::exists(QString::fromStdString(files.path("kept.png"))));
    QTRY_VERIFY(screen.shown("authenticNotice"));
    QVERIFY(!screen.shown("mediaPanel"));
  }

  void aSaveSaysWhereTheFileWent() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    // No other test may save under this name in the shared folder, or the first notice would
    // already speak of a replaced file.
    const std::string target = _files.path("kept.png");
    screen.dialogs.queueAnswer(target);
    QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    QVERIFY(std::filesystem::exists(target));
    QVERIFY(screen.label("saveNotice")->isVisible());
    QCOMPARE(screen.label("saveNotice")->plainText(),
             home_text::kSavedTo + QString::fromStdString(target));
    // Saving onto the same file again says that it took the old one's place.
    screen.dialogs.queueAnswer(target);
    QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    // The whole sentence is compared both times, so the extra words may appear only when a file
    // was really there before.
    QCOMPARE(screen.label("saveNotice")->plainText(),
             home_text::kSavedTo + QString::fromStdString(target) + home_text::kSavedReplacing);
    // The next unlock forgets where the last save went.
    screen.unlockWith(_package.key);
    // The row was made by the saves above, so label() finds it; it must now be hidden.
    QVERIFY(!screen.label("saveNotice")->isVisible());
  }

  void aFailedSaveIsOneSentenceInPlace() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    // A save that works comes first, so that there is an earlier "Saved to" sentence which the
    // failure has to replace.
    screen.dialogs.queueAnswer(_files.path("first.png"));
    QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    // A folder is not a file the media may replace.
    screen.dialogs.queueAnswer(_files.dir().string());
    // The refusal comes while the save runs or before it, and the test does not depend on which:
    // releasing a worker that holds nothing would do no harm to the checks below.
    QTest::mouseClick(screen.button("saveButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    QVERIFY(screen.label("saveNotice")->isVisible());
    QVERIFY(screen.label("saveNotice")->plainText().startsWith(home_text::kSaveFailed));
    QCOMPARE(screen.label("saveNotice")->textColor(), colors::color(colors::kWarning));
    // Only the refusal is said: "Saved to …" went with it (one sentence a row).
    int saying = 0;
    // Looks through all the labels of the window and not only saveNotice, so the old sentence is
    // also caught if it survives in some other row.
    for (StyledLabel* label : screen.window->findChildren<StyledLabel*>()) {
      saying += label->isVisible() && label->plainText().startsWith(home_text::kSavedTo) ? 1 : 0;
    }
    QCOMPARE(saying, 0);
  }

  // "Save report…" is there once a package is open, unlocked or not; it offers
  // "<package base name>-report.pdf" and says where the report went.
  void aReportIsSavedFromTheScreen() {
    Screen screen;
    // This button is made together with the page and is merely hidden, unlike the rows that are
    // made when first shown; otherwise button() would end the program here.
    QVERIFY(screen.button("reportButton")->isHidden());
    // A wrong key leaves the package open but locked, which is enough for a report.
    _reach(screen, Setup::wrongKey);
    QPushButton* report = screen.button("reportButton");
    QVERIFY(report->isVisible());
    QVERIFY(report->isEnabled());
    QCOMPARE(report->text(), home_text::kSaveReport);

    const std::string target = _files.path("locked-report.pdf");
    screen.dialogs.queueAnswer(target);
    QTest::mouseClick(report, Qt::LeftButton);
    // For "harbour.dvnproof" the suggestion is "harbour-report.pdf". The target chosen above has
    // another name, so the suggestion and the answer cannot be mixed up.
    QCOMPARE(QString::fromStdString(screen.dialogs.saveRequests().back()),
             QFileInfo(kPackageName).completeBaseName() + QStringLiteral("-report.pdf"));
    // The test releases nothing from the held worker at this point; it keeps the event loop
    // running until the notice appears.
    QTRY_VERIFY(screen.shown("reportNotice"));
    StyledLabel* notice = screen.label("reportNotice");
    QCOMPARE(notice->plainText(),
             QStringLiteral("Report saved to ") + QString::fromStdString(target));
    QVERIFY(report->isEnabled());
    std::ifstream written(target, std::ios::binary);
    std::string head(5, '\0');
    // The first five bytes of a PDF are its signature, so this tells a real document from an empty
    // file or from text under a .pdf name.
    written.read(head.data(), 5);
    QCOMPARE(QString::fromStdString(head), QStringLiteral("%PDF-"));

    // Not while the session is busy.
    screen.unlockWith(_package.key);
    QVERIFY2(!notice->isVisible(), "an unlock starts the row afresh");
    QTest::mouseClick(screen.button("dateStampButton"), Qt::LeftButton);
    // The held date-stamp check keeps the session busy. Once it is released the same button works
    // again.
    QVERIFY(!report->isEnabled());
    screen.worker.releaseAll();
    QVERIFY(report->isEnabled());

    // The package itself is refused, in place.
    screen.dialogs.queueAnswer(_package.path);
    // The answer is the path of the open package itself, which the report must not overwrite. The
    // notice row from the first report is used again, now in the warning colour.
    QTest::mouseClick(report, Qt::LeftButton);
    QTRY_VERIFY(notice->isVisible());
    QVERIFY(notice->plainText().startsWith(QStringLiteral("The report could not be saved: ")));
    QCOMPARE(notice->textColor(), colors::color(colors::kWarning));
  }

  // The window's report of a video holds a still frame of it (a short red
  // clip made with ffmpeg), as the image's report holds its thumbnail.
  void aVideoReportHoldsItsStillFrame() {
    Files files;
    const std::string clip = files.path("red.mp4");
    // Needs ffmpeg on the search path. execute() returns -2 when the program cannot be started, so
    // a machine without it fails here and does not skip the test.
    QCOMPARE(
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=160x120:d=2",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(clip)}),
        0);
    testing::PackageRecipe recipe;
    recipe.mime = "video/mp4";
    const std::string package = files.path("video.dvnproof");
    testing::writeFile(package, testing::sealPackage(recipe, testing::readFile(clip)).bytes);
    Screen screen;
    screen.choose(package);
    // The recipe's key was left at its default, and the package was sealed with that same recipe.
    screen.unlockWith(recipe.key);

    // The ending asks for a web page, whose text can be searched for the picture; in a PDF it
    // would be hard to find.
    const std::string target = files.path("video-report.html");
    screen.dialogs.queueAnswer(target);
    QTest::mouseClick(screen.button("reportButton"), Qt::LeftButton);
    QTRY_VERIFY(screen.shown("reportNotice"));
    const std::string page = testing::readText(target);
    // The picture is written into the page as a data address, so the report is a single file. The
    // second check makes sure that the page does not also say there is no still frame.
    QVERIFY(page.find("src=\"data:image/png;base64,") != std::string::npos);
    QVERIFY(page.find("no still frame") == std::string::npos);
  }

  void anUnreadablePackageIsOneSentenceInPlace() {
    Screen screen;
    // The path is inside the folder but no file is ever written there, so the read itself fails.
    // That is reported in openNotice, while a file that can be read but is no package is reported
    // in errorLine.
    screen.choose(_files.path("missing.dvnproof"));
    QVERIFY(!screen.session->preview().has_value());
    StyledLabel* notice = screen.label("openNotice");
    QVERIFY(notice->isVisible());
    QVERIFY(notice->plainText().startsWith(home_text::kPackageUnreadable));
    QCOMPARE(notice->textColor(), colors::color(colors::kWarning));
    // The next open clears it.
    screen.choose(_package.path);
    QVERIFY(!notice->isVisible());
  }

  void cancellingAnUnlockLeavesThePackageOpenAndLocked() {
    Screen screen;
    _reach(screen, Setup::unlocking);
    QPushButton* cancel = screen.button("unlockProgressCancel");
    QVERIFY(cancel->isVisible());
    QVERIFY(screen.find<QWidget>("unlockProgress")->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Runs the job that was held when the cancel button was pressed. The key in the field is the
    // right one, so a late result would unlock the package; the checks below show that it is
    // dropped.
    screen.worker.releaseAll();
    QCOMPARE(screen.session->operation(), SessionOperation::none);
    QVERIFY(screen.session->preview().has_value());
    QVERIFY(!screen.session->verified().has_value());
    QVERIFY(!screen.shown("mediaPanel"));
    QVERIFY(!screen.find<QWidget>("unlockProgress")->isVisible());
    QCOMPARE(screen.label("openNotice")->plainText(), home_text::kCancelled);
    // The first line must read exactly as it did before the attempt, since a cancelled unlock has
    // found out nothing about the file.
    QCOMPARE(screen.label("checkLine0")->plainText(), fileLineLocked());
    QVERIFY(screen.button("openButton")->isEnabled());
  }

  // The licence text is shown in place, read by its text, by the button and by F1.
  void aboutShowsTheLicenceOfTheProgramAndItsFontsInPlace() {
    Screen screen;
    QVERIFY(!screen.shown("aboutText"));
    QTest::mouseClick(screen.button("aboutButton"), Qt::LeftButton);
    StyledLabel* about = screen.label("aboutText");
    QVERIFY(about->isVisible());
    QCOMPARE(about->plainText(), home_text::kAboutText);
    QCOMPARE(QAccessible::queryAccessibleInterface(about)->text(QAccessible::Name),
             home_text::kAboutText);
    QVERIFY(about->plainText().contains(QStringLiteral("SIL Open Font License 1.1")));
    screen.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen.window.get()));
    // F1 works as the same switch as the button: the text is showing, so this press hides it. The
    // window is made active first because shortcuts are handled by the active window.
    QTest::keyClick(screen.window.get(), Qt::Key_F1);
    QVERIFY(!about->isVisible());
  }

  void everyControlIsNamedByItsTextOrLabel() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    for (QAbstractButton* button : screen.window->findChildren<QAbstractButton*>()) {
      // Buttons without text have nothing to compare with, and hidden ones are not offered to the
      // user. The button inside the key field is checked by name at the end.
      if (!button->isVisible() || button->text().isEmpty()) {
        continue;
      }
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
      QVERIFY(accessible != nullptr);
      QCOMPARE(accessible->text(QAccessible::Name), button->text());
    }
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(screen.keyField());
    QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Unlock key"));
    for (StyledLabel* label : screen.window->findChildren<StyledLabel*>()) {
      if (!label->isVisible()) {
        continue;
      }
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
      // A wrapped or styled label must still be read as its plain text, with no markup in it.
      QCOMPARE(accessible->text(QAccessible::Name), label->plainText());
    }
    // The show/hide action is a button of the field, named by what it does.
    auto* toggle = screen.find<QToolButton>("keyVisibilityButton");
    QCOMPARE(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name),
             home_text::kShowKey);
  }

  // Panels are groups named after their headings, headings have the
  // heading role, the image is a graphic described by the title, and the
  // accessible order is the order on screen.
  void thePageReadsAsItIsDrawn() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    const struct {
      const char* panel;
      QString name;
    } panels[] = {{"openPanel", home_text::kOpenHeading},
                  {"verificationPanel", home_text::kVerificationHeading},
                  {"mediaPanel", home_text::kMediaHeading}};
    for (const auto& panel : panels) {
      QAccessibleInterface* group =
          QAccessible::queryAccessibleInterface(screen.find<QWidget>(panel.panel));
      // Role and name are both needed: a screen reader announces a panel as a group under its
      // heading only when the two are set.
      QCOMPARE(group->role(), QAccessible::Grouping);
      QCOMPARE(group->text(QAccessible::Name), panel.name);
    }
    for (const char* heading : {"title", "openHeading", "verificationHeading"}) {
      QAccessibleInterface* label = QAccessible::queryAccessibleInterface(screen.label(heading));
      QCOMPARE(label->role(), QAccessible::Heading);
      QCOMPARE(label->text(QAccessible::Name), screen.label(heading)->plainText());
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(screen.label("packageLine"))->role(),
             QAccessible::StaticText);
    QAccessibleInterface* image =
        QAccessible::queryAccessibleInterface(screen.find<QWidget>("mediaImage"));
    QCOMPARE(image->role(), QAccessible::Graphic);
    // This is the default title of the test packages. The picture has no words of its own, so the
    // title serves as its description.
    QCOMPARE(image->text(QAccessible::Description), QStringLiteral("Harbour Wall"));

    // In the verification panel: the heading, the lines, then the button.
    QAccessibleInterface* panel =
        QAccessible::queryAccessibleInterface(screen.find<QWidget>("verificationPanel"));
    QStringList order;
    for (int i = 0; i < panel->childCount(); ++i) {
      order << panel->child(i)->object()->objectName();
    }
    // indexOf gives -1 for a name that is not there, and -1 would pass a "less than" check. The
    // last line of the test rules this out for the heading, and the two comparisons then put
    // checkLines and the button after it.
    const auto at = [&](const char* name) { return order.indexOf(QString::fromLatin1(name)); };
    QVERIFY2(at("verificationHeading") < at("checkLines"), qPrintable(order.join(u',')));
    QVERIFY2(at("checkLines") < at("dateStampButton"), qPrintable(order.join(u',')));
    QVERIFY(at("verificationHeading") >= 0);
  }

  // Enter on a focused button presses it, as Space does.
  void enterPressesTheFocusedButton() {
    Screen screen;
    _reach(screen, Setup::openLocked);
    screen.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen.window.get()));
    QPushButton* dateStamp = screen.button("dateStampButton");
    dateStamp->setFocus(Qt::TabFocusReason);
    // Sent to the button and not to the window, since a plain push button reacts to Space but not
    // to Enter by itself outside a dialog. The operation shows that the click really happened.
    QTest::keyClick(dateStamp, Qt::Key_Return);
    QCOMPARE(screen.session->operation(), SessionOperation::checkingDateStamp);
    screen.worker.releaseAll();
  }

  void everyControlIsReachedWithTab() {
    Screen screen;
    _reach(screen, Setup::openUnlocked);
    screen.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen.window.get()));
    screen.button("chooseButton")->setFocus(Qt::TabFocusReason);
    QSet<QString> reached;
    // Forty presses are an upper limit and not the number of controls. The focus goes round and
    // visits some controls again, which the set absorbs. Here only reachability counts;
    // verifyReadingOrder checks the order.
    for (int i = 0; i < 40; ++i) {
      QWidget* focused = QApplication::focusWidget();
      QVERIFY(focused != nullptr);
      reached.insert(focused->objectName());
      // The key goes to whatever has the focus at the moment, so a control that kept Tab to itself
      // would hold the focus there and the names after it would be missing below.
      QTest::keyClick(focused, Qt::Key_Tab);
    }
    for (const char* name : {"chooseButton", "keyField", "keyVisibilityButton", "openButton",
                             "dateStampButton", "reportButton", "saveButton"}) {
      QVERIFY2(reached.contains(QString::fromLatin1(name)), name);
    }
  }

  void theKeyIsMaskedUntilShownAndWipedOnClose() {
    Screen screen;
    KeyField* field = screen.keyField();
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    // The mask is drawn in the field's own font: no box for a missing glyph.
    QStyleOptionFrame option;
    option.initFrom(field);
    // The style decides which character hides the text, and may choose it by the font, so the
    // option is first filled from this very field.
    const int mask =
        field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, field);
    QVERIFY(QFontMetrics(field->font()).inFont(QChar(mask)));
    field->toggleAction()->trigger();
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QCOMPARE(field->toggleAction()->text(), home_text::kHideKey);
    field->toggleAction()->trigger();
    QCOMPARE(field->echoMode(), QLineEdit::Password);

    field->setText(QStringLiteral("secret-key"));
    // Closing hides the window but does not destroy it, so the field can still be looked at
    // afterwards.
    screen.window->close();
    QCOMPARE(field->text(), QString());
    // An empty text alone is not enough: with an undo step left, Ctrl+Z could bring the key back.
    QVERIFY(!field->isUndoAvailable());
  }

  void capsLockIsWarnedAboutFromWhatIsTyped() {
    Screen screen;
    KeyField* field = screen.keyField();
    QVERIFY(!field->capsLockWarningShown());
    // An upper-case letter without Shift: Caps Lock is on.
    QKeyEvent upperNoShift(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    // The event is built by hand so that its text and its modifiers can disagree: a capital "A"
    // without Shift. The field has no other sign to go by than this mismatch, and the small "a"
    // below takes the warning back.
    QApplication::sendEvent(field, &upperNoShift);
    QVERIFY(field->capsLockWarningShown());
    QCOMPARE(field->accessibleName(), QStringLiteral("Unlock key"));
    // The warning is put in front of the usual hint and does not replace it, and the field's name
    // stays the same, so a screen reader still finds it as "Unlock key".
    QVERIFY(field->accessibleDescription().startsWith(home_text::kCapsLockOn));
    QVERIFY(field->accessibleDescription().endsWith(home_text::kKeyHint));
    QKeyEvent lowerNoShift(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(field, &lowerNoShift);
    QVERIFY(!field->capsLockWarningShown());
    QCOMPARE(field->accessibleDescription(), home_text::kKeyHint);
  }

  void aPastedNoteUnlocks() {
    Screen screen;
    screen.choose(_package.path);
    screen.keyField()->clear();
    // insert() puts the text in at the cursor, as pasting does. The field receives the title, the
    // label and the line breaks along with the key, and the unlock must still find the key among
    // them.
    screen.keyField()->insert(QStringLiteral("Derravon proof package\nUnlock key: ") +
                              QString::fromStdString(_package.key) + QStringLiteral("\n"));
    QTest::mouseClick(screen.button("openButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    QVERIFY(screen.session->verified().has_value());
    QVERIFY(!screen.session->error().has_value());
  }

  // A signed package (the signature vectors' record) naming `txHash`, in `files`.
  static std::string signedPackage(Files& files, const std::string& txHash) {
    const auto& attest = testing::signatureVector("attest", "all_fields");
    testing::PackageRecipe recipe;
    recipe.mime = "image/png";
    recipe.innerMeta = attest.at("inner_meta");
    nlohmann::json record = attest.at("record");
    // Changed in a copy, so the shared test vector stays as it is for the other tests.
    record["chain_tx_hash"] = txHash;
    recipe.proof = record;
    const std::string media = "sigilmark sample media";
    const auto sealed =
        testing::sealPackage(recipe, std::vector<std::uint8_t>(media.begin(), media.end()));
    // The name is fixed, so a second call with the same folder would overwrite the first package.
    // The recipe's key is not set, which is why callers unlock with the key of a default
    // PackageRecipe.
    const std::string path = files.path("signed.dvnproof");
    testing::writeFile(path, sealed.bytes);
    return path;
  }

  void rememberThisSignerAsksForALabelInPlace() {
    Files files;
    const std::string package = signedPackage(files, "0x" + std::string(64, '1'));
    // Neither the folder "config" nor the file is created by the test, so saving the first label
    // has to make both.
    const std::filesystem::path book = files.dir() / "config" / "known-signers.json";
    Screen screen;
    // Set before the package is opened, so that the session looks the signer up in this file and
    // not in the user's own list.
    screen.session->setKnownSignersPath(book.string());
    screen.choose(package);
    screen.unlockWith(testing::PackageRecipe{}.key);

    QPushButton* remember = screen.button("rememberSignerButton");
    QWidget* signerRow = screen.find<QWidget>("signerRow");
    QVERIFY(remember->isVisible());
    QVERIFY(!screen.shown("signerLabelField"));
    // The row sits right under the Signature line.
    QLayout* lines = screen.find<QWidget>("checkLines")->layout();
    // One index further means directly below, with no other row or sentence in between.
    QCOMPARE(lines->indexOf(signerRow), lines->indexOf(screen.label("checkLine1")) + 1);

    QTest::mouseClick(remember, Qt::LeftButton);
    auto* field = screen.find<QLineEdit>("signerLabelField");
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(field->isVisible());
    QVERIFY(!remember->isVisible());
    // The focus moves into the new field by itself, so the label can be typed without another
    // click.
    QCOMPARE(screen.window->focusWidget(), field);
    verifyReadingOrder(screen);
    QTest::keyClicks(field, QStringLiteral("Harbour desk phone"));
    QTest::keyClick(field, Qt::Key_Return);
    // The label is stored by a job on the worker, so neither the new sentence nor the file can be
    // expected before this release.
    screen.worker.releaseAll();

    StyledLabel* known = screen.label("knownSignerLine");
    QVERIFY(known->isVisible());
    QCOMPARE(known->plainText(), QStringLiteral("Known signer: Harbour desk phone"));
    QVERIFY(!field->isVisible());
    QVERIFY(screen.button("forgetSignerButton")->isVisible());
    // Reads the file back from disk under the signer's address, which shows that the label was
    // really stored and is not only shown on the page.
    QCOMPARE(
        viewer::loadKnownSigners(book.string(), false)
            .labelFor(
                testing::signatureVector("attest", "all_fields").at("signer").get<std::string>()),
        std::optional<std::string>("Harbour desk phone"));

    QTest::mouseClick(screen.button("forgetSignerButton"), Qt::LeftButton);
    screen.worker.releaseAll();
    QVERIFY(!known->isVisible());
    QVERIFY(remember->isVisible());
  }

  void theBlockTimeSentenceSitsUnderTheThirdLine_data() {
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("stamped");
    QTest::addColumn<QString>("note");
    // The record was captured 2025-03-01 10:20:30 UTC.
    QTest::newRow("after the capture")
        << QStringLiteral("0x69a81ec5")
        << QStringLiteral("Stamped in block 54,321,987 on 2026-03-04 12:00:05 UTC") << QString();
    // The timestamp is hexadecimal seconds since 1970: 0x5f5e1000 is 1,600,000,000, a moment in
    // September 2020. A stamp older than the capture calls for the note; the later one in the row
    // above, 1,772,625,605, does not.
    QTest::newRow("before the capture")
        << QStringLiteral("0x5f5e1000")
        << QStringLiteral("Stamped in block 54,321,987 on 2020-09-13 12:26:40 UTC")
        << QString::fromStdString(testing::expected::kCapturedAfterStamp);
  }

  void theBlockTimeSentenceSitsUnderTheThirdLine() {
    QFETCH(QString, timestamp);
    QFETCH(QString, stamped);
    QFETCH(QString, note);
    const std::string tx = "0x" + std::string(64, '1');
    const std::string manifestHash =
        testing::signatureVector("attest", "all_fields").at("record").at("manifest_hash");
    // Two replies in the order in which they are asked for: first the transaction, then its block.
    // The input ends in the record's manifest hash and the block lists the transaction, which ties
    // both replies to this package. 0x33ce343 is the 54,321,987 of the sentence.
    testing::JsonRpcServer server(
        {testing::ScriptedReply::json(R"({"result":{"blockNumber":"0x33ce343","hash":")" + tx +
                                      R"(","input":"0xcbef362f)" + manifestHash + R"("}})"),
         testing::ScriptedReply::json(R"({"result":{"number":"0x33ce343","timestamp":")" +
                                      timestamp.toStdString() + R"(","transactions":[")" + tx +
                                      R"("]}})")});
    Files files;
    const std::string package = signedPackage(files, tx);
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    viewer::Settings settings = viewer::Settings::defaults();
    // Only this entry differs from the defaults; it sends the lookup to the local server.
    // makeSession takes no settings, so the session is built by hand here.
    settings.polygonEndpoints = {server.url()};
    viewer::ViewerSession session(
        package::ProofPackageRestorer(crypto::DefaultArchiveEncryptionHandler{}),
        viewer::PublicRecordLookup(settings), worker);
    ViewerApp window(session, &dialogs);
    window.show();
    dialogs.queueAnswer(package);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("chooseButton")),
                      Qt::LeftButton);
    worker.releaseAll();
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("dateStampButton")),
                      Qt::LeftButton);
    worker.releaseAll();

    auto* stampedLine = window.findChild<StyledLabel*>(QStringLiteral("stampedLine"));
    auto* stampNote = window.findChild<StyledLabel*>(QStringLiteral("stampNote"));
    QVERIFY(stampedLine->isVisible());
    // The sentence depends only on the scripted replies and is given in UTC, so the result is the
    // same in any time zone.
    QCOMPARE(stampedLine->plainText(), stamped);
    // A note that was never shown has no widget.
    const bool noteShown = stampNote != nullptr && stampNote->isVisible();
    QCOMPARE(noteShown, !note.isEmpty());
    if (noteShown) {
      QCOMPARE(stampNote->plainText(), note);
    }
    QLayout* lines = window.findChild<QWidget*>(QStringLiteral("checkLines"))->layout();
    QCOMPARE(lines->indexOf(window.findChild<QWidget*>(QStringLiteral("stampRow"))),
             lines->indexOf(window.findChild<StyledLabel*>(QStringLiteral("checkLine2"))) + 1);
    // One request for the transaction and one for the block. A third would mean a repeated or
    // additional lookup.
    QCOMPARE(server.requestCount(), std::size_t{2});
  }

  // Each row that exists sits in its layout in the order the page is drawn.
  static void verifyDrawnOrder(Screen& screen) {
    // A failed check inside this helper marks the test as failed but returns only from the helper,
    // so the calling test goes on with its next step.
    for (const DrawnOrder& order : kDrawnOrder) {
      QWidget* parent = screen.window->findChild<QWidget*>(QString::fromLatin1(order.parent));
      if (parent == nullptr) {
        continue;  // a panel not made yet
      }
      QStringList laidOut;
      collectLaidOut(*parent->layout(), laidOut);
      QStringList expected;
      // Both lists are cut down to the names they have in common and then compared, which leaves
      // just the relative order. If the layout holds openHeading, errorLine and openNotice, those
      // three must stand in that order and the missing rows between them do not count.
      for (const char* row : order.rows) {
        if (laidOut.contains(QString::fromLatin1(row))) {
          expected.push_back(QString::fromLatin1(row));
        }
      }
      laidOut.removeIf([&](const QString& name) { return !expected.contains(name); });
      QCOMPARE(laidOut, expected);
    }
  }

  // Everything on screen is read by accessibility clients, and reached
  // with Tab, in the order it is drawn: top to bottom, left to right in a
  // row.
  static void verifyReadingOrder(Screen& screen) {
    ViewerHome& page = screen.home();
    // The page lays out its rows on the event loop.
    QTest::qWait(500);
    QList<QWidget*> read;
    collectReadLeaves(*QAccessible::queryAccessibleInterface(&page), read);
    // The loop below compares neighbours and would pass without any check on a nearly empty list.
    // This makes sure that a real page was read.
    QVERIFY(read.size() > 10);
    // Comparing each leaf with the one before it is enough to find a row that was added at the end
    // of the order and not at its place on the page.
    for (qsizetype i = 1; i < read.size(); ++i) {
      QVERIFY2(readsAfter(placeIn(page, *read[i - 1]), placeIn(page, *read[i])),
               qPrintable(QStringLiteral("read %1 before %2")
                              .arg(read[i - 1]->objectName(), read[i]->objectName()) +
                          QStringLiteral(" %1,%2 %3x%4 / %5,%6 %7x%8")
                              .arg(placeIn(page, *read[i - 1]).x())
                              .arg(placeIn(page, *read[i - 1]).y())
                              .arg(read[i - 1]->width())
                              .arg(read[i - 1]->height())
                              .arg(placeIn(page, *read[i]).x())
                              .arg(placeIn(page, *read[i]).y())
                              .arg(read[i]->width())
                              .arg(read[i]->height())));
    }
    QList<QWidget*> tabStops;
    // The focus chain is a ring through the whole window, so the walk starts at the page and ends
    // when it comes back to it. Widgets outside the page, hidden ones and those that do not take
    // focus by Tab are in the ring too and are sorted out here.
    for (QWidget* next = page.nextInFocusChain(); next != &page; next = next->nextInFocusChain()) {
      if (page.isAncestorOf(next) && next->isVisible() &&
          (next->focusPolicy() & Qt::TabFocus) != 0) {
        tabStops.push_back(next);
      }
    }
    // Guards against an empty walk, just as the minimum number of leaves does above.
    QVERIFY(tabStops.size() >= 4);
    for (qsizetype i = 1; i < tabStops.size(); ++i) {
      QVERIFY2(readsAfter(placeIn(page, *tabStops[i - 1]), placeIn(page, *tabStops[i])),
               qPrintable(QStringLiteral("Tab reaches %1 before %2")
                              .arg(tabStops[i - 1]->objectName(), tabStops[i]->objectName())));
    }
  }

  // The first frame does not make (nor style) the rows it does not show:
  // not for an empty window, not for a package opened before the window
  // is made (the command line), nor after one is chosen.
  void theFirstRenderMakesNoHiddenRow_data() {
    QTest::addColumn<int>("opened");
    QTest::newRow("empty") << 0;
    QTest::newRow("opened before the window") << 1;
    QTest::newRow("opened in the window") << 2;
  }

  void theFirstRenderMakesNoHiddenRow() {
    QFETCH(int, opened);
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    auto session = uitest::makeSession(worker);
    if (opened == 1) {
      // Opened and finished before the window exists, so its very first drawing already has a
      // package to show.
      session->openPackage(_package.path);
      worker.releaseAll();
    }
    ViewerApp window(*session, &dialogs);
    window.show();
    if (opened == 2) {
      dialogs.queueAnswer(_package.path);
      QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("chooseButton")),
                        Qt::LeftButton);
      worker.releaseAll();
    }
    QCOMPARE(session->preview().has_value(), opened != 0);
    // The key field is part of each first frame; seeing it proves that the page was drawn, and
    // that the missing rows are not missing for lack of a page.
    QVERIFY(window.findChild<QWidget*>(QStringLiteral("keyField"))->isVisible());
    for (const char* name : kRowsMadeWhenShown) {
      // Asks for no widget at all, which is stricter than a hidden one: a row made early and then
      // hidden would fail.
      QVERIFY2(window.findChild<QWidget*>(QString::fromLatin1(name)) == nullptr, name);
    }
    QVERIFY(window.home().mediaView() == nullptr);
  }

  // A row made when first shown takes the place an eagerly made one had:
  // in its layout, in the accessible order and in the Tab order.
  void aRowMadeWhenFirstShownIsReadInItsPlace_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kShownRows); ++i) {
      QTest::newRow(kShownRows[i].name) << static_cast<int>(i);
    }
  }

  void aRowMadeWhenFirstShownIsReadInItsPlace() {
    QFETCH(int, row);
    const ShownRows& rows = kShownRows[row];
    Screen screen;
    _reach(screen, rows.setup);
    switch (rows.then) {
      case Then::nothing:
        break;
      case Then::finish:
        // Lets the held save end, which replaces the progress row by the notice.
        screen.worker.releaseAll();
        break;
      case Then::cancel:
        // The progress rows name their cancel buttons alike, so one pattern finds those that have
        // been made. Only the visible one belongs to the work now running.
        for (QPushButton* button : screen.window->findChildren<QPushButton*>(
                 QRegularExpression(QStringLiteral("ProgressCancel$")))) {
          if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
          }
        }
        screen.worker.releaseAll();
        break;
      case Then::about:
        QTest::mouseClick(screen.button("aboutButton"), Qt::LeftButton);
        break;
    }
    for (const char* name : rows.shown) {
      // Tested before the two order checks, because those leave out rows that are absent and would
      // not notice that the expected row never came.
      QVERIFY2(screen.shown(name), name);
    }
    verifyDrawnOrder(screen);
    verifyReadingOrder(screen);
    screen.worker.releaseAll();
  }

  void closingReleasesThePlayerAndKeepsTheMedia() {
    Files files;
    PackageOptions options;
    options.mime = "audio/wav";
    // The media has to fit the mime set above, or the panel would be given the default picture as
    // a sound file.
    options.media = uitest::wavSilence();
    const PackageFile package = files.package("sound.dvnproof", options);
    Screen screen;
    screen.choose(package.path);
    screen.unlockWith(package.key);
    const std::string media = screen.session->verified()->mediaPath;
    QTest::mouseClick(screen.button("playButton"), Qt::LeftButton);
    // Shows that there is a player to release; without this the check after closing could pass for
    // the wrong reason.
    QVERIFY(screen.home().mediaView()->player() != nullptr);
    screen.window->close();
    QVERIFY(screen.home().mediaView()->player() == nullptr);
    // The session is still alive here, and the media file belongs to the session and not to the
    // window. Closing lets go of the player only.
    QVERIFY(std::filesystem::exists(media));
  }
};

}  // namespace sigilmark::ui

// Supplies main() with a QApplication, which widgets need. The include that follows brings in the
// meta-object code of a class declared in a .cpp file, without which the slots could not be found
// and run.
QTEST_MAIN(sigilmark::ui::ViewerHomeTest)
#include "viewer_home_test.moc"
