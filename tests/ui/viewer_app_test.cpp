// The frame: its title whatever is open, the dark theme, the en-US locale,
// one scrolling page, and a package dropped onto the window opened as if it
// had been chosen in the file dialog.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <filesystem>

#include "core/crypto/crypto_init.h"
#include "support/ui_fixtures.h"
#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/key_field.h"
#include "ui/styled_label.h"
#include "ui/termination_signals.h"
#include "ui/viewer_app.h"
#include "ui/viewer_home.h"
#include "viewer/viewer_files.h"

namespace sigilmark::ui {

using uitest::Files;
using uitest::HeldWorker;
using uitest::PackageFile;

class ViewerAppTest : public QObject {
  Q_OBJECT

 private:
  struct Frame {
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    std::unique_ptr<viewer::ViewerSession> session = uitest::makeSession(worker);
    ViewerApp window{*session, &dialogs};

    Frame() { window.show(); }

    // Sends a drag onto the window and, when accepted, the drop; true when
    // the window took it.
    bool drop(const QList<QUrl>& urls) {
      QMimeData data;
      data.setUrls(urls);
      const QPoint at(window.width() / 2, window.height() / 2);
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&window, &enter);
      if (!enter.isAccepted()) {
        return false;
      }
      QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&window, &dropped);
      return dropped.isAccepted();
    }
  };

  Files _files;

 private slots:
  void initTestCase() {
    crypto::init();
    ViewerApp::applyTheme(*qApp);
  }

  void theFrameIsThemedAndTitled() {
    Frame frame;
    QCOMPARE(frame.window.windowTitle(), QStringLiteral("SigilmarkFile Viewer"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("sigilmark-file-viewer"));
    const QSize available = frame.window.screen()->availableGeometry().size();
    QCOMPARE(frame.window.size(), QSize(1100, 760).boundedTo(available));
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    QCOMPARE(frame.window.locale().name(), QStringLiteral("en_US"));
    QCOMPARE(frame.window.palette().color(QPalette::Window), colors::color(colors::kBackground));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), colors::color(colors::kPrimary));
    QScrollArea* page = frame.window.page();
    QCOMPARE(page->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(page->widget(), &frame.window.home());
  }

  // At 200 % a 1280×800 screen is 640×400 logical pixels: the first size
  // keeps inside it instead of running off the right and the bottom.
  void theFirstSizeKeepsInsideTheScreen() {
    QCOMPARE(ViewerApp::firstSize(QSize(640, 400)), QSize(640, 400));
    QCOMPARE(ViewerApp::firstSize(QSize(1920, 1040)), QSize(1100, 760));
    QCOMPARE(ViewerApp::firstSize(QSize(1280, 700)), QSize(1100, 700));
    QCOMPARE(ViewerApp::firstSize(QSize()), QSize(1100, 760));
    Frame frame;
    const QRect available = frame.window.screen()->availableGeometry();
    QVERIFY(available.width() < 1100);  // the offscreen screen is small
    QVERIFY(frame.window.width() <= available.width());
    QVERIFY(frame.window.height() <= available.height());
  }

  void quitAndCloseKeysCloseTheWindow_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Ctrl+Q") << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("Quit") << QKeySequence(QKeySequence::Quit);
    QTest::newRow("Close") << QKeySequence(QKeySequence::Close);
  }

  void quitAndCloseKeysCloseTheWindow() {
    QFETCH(QKeySequence, keys);
    if (keys.isEmpty()) {
      QSKIP("this platform binds no keys to it (Ctrl+Q and Ctrl+W are bound anyway)");
    }
    Frame frame;
    frame.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame.window));
    KeyField* field = frame.window.home().keyField();
    field->setFocus();
    field->setText(QStringLiteral("typed key"));
    QTest::keySequence(&frame.window, keys);
    QTRY_VERIFY(!frame.window.isVisible());
    QCOMPARE(field->text(), QString());  // closing wiped the key
  }

  // Logout (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT) close
  // the window like its close button, and the session then removes the
  // media of the unlock.
  void terminationSignalsCloseTheWindow_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
  }

  void terminationSignalsCloseTheWindow() {
    QFETCH(int, signal);
    Files files;
    const PackageFile package = files.package("pier.dvnproof");
    HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    auto session = uitest::makeSession(worker);
    auto window = std::make_unique<ViewerApp>(*session, &dialogs);
    TerminationSignals handler(*window);
    window->show();
    dialogs.queueAnswer(package.path);
    window->findChild<QPushButton*>("chooseButton")->click();
    worker.releaseAll();
    window->home().keyField()->setText(QString::fromStdString(package.key));
    window->findChild<QPushButton*>("openButton")->click();
    worker.releaseAll();
    QVERIFY(session->verified().has_value());
    const std::filesystem::path media = session->verified()->mediaPath;
    QVERIFY(std::filesystem::exists(media));

    QCOMPARE(::raise(signal), 0);
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(handler.handled(), 1);
    // What the entry does once its event loop has ended.
    window.reset();
    session.reset();
    QVERIFY(!std::filesystem::exists(media));
    QVERIFY(!std::filesystem::exists(media.parent_path()));
  }

  void theTitleStaysWhateverPackageIsOpen() {
    Frame frame;
    const PackageFile package = _files.package("Some Other Title.dvnproof");
    frame.dialogs.queueAnswer(package.path);
    frame.window.findChild<QPushButton*>("chooseButton")->click();
    frame.worker.releaseAll();
    QVERIFY(frame.session->preview().has_value());
    QCOMPARE(frame.window.windowTitle(), QStringLiteral("SigilmarkFile Viewer"));
  }

  void thePageIsAsTallAsItsContent() {
    Frame frame;
    // Lower than the content, so the page scrolls.
    frame.window.resize(900, 400);
    QScrollArea* page = frame.window.page();
    QTRY_VERIFY(frame.window.home().height() > page->viewport()->height());
    // Below the last row shown ("About", under the footer) only one row gap
    // and the page's padding, not the height the page would have at its
    // narrowest.
    QWidget* last = frame.window.findChild<QWidget*>("aboutButton");
    QVERIFY(last->isVisible());
    const int below = frame.window.home().height() - last->geometry().bottom();
    QVERIFY2(below <= 16 + 24 + 1,
             qPrintable(QStringLiteral("%1 px below the last row").arg(below)));
  }

  void aDroppedPackageOpensAsIfChosen() {
    Files files;
    const PackageFile package = files.package("dropped.dvnproof");
    files.noteBeside(package.path, "from-the-note");
    Frame frame;
    QVERIFY(frame.drop({QUrl::fromLocalFile(QString::fromStdString(package.path))}));
    frame.worker.releaseAll();
    QVERIFY(frame.session->preview().has_value());
    QCOMPARE(*frame.session->preview()->path, package.path);
    // As with the dialog, the note beside it fills the blank key field.
    QCOMPARE(frame.window.home().keyField()->text(), QStringLiteral("from-the-note"));
  }

  void aDropIsRefusedUnlessItIsOnePackageAndNothingRuns_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("busy");
    QTest::newRow("a text file") << QStringList{QStringLiteral("notes.txt")} << false;
    QTest::newRow("two packages") << QStringList{QStringLiteral("a.dvnproof"),
                                                 QStringLiteral("b.dvnproof")}
                                  << false;
    QTest::newRow("a folder") << QStringList{QStringLiteral("folder/")} << false;
    QTest::newRow("while an open runs") << QStringList{QStringLiteral("a.dvnproof")} << true;
  }

  void aDropIsRefusedUnlessItIsOnePackageAndNothingRuns() {
    QFETCH(QStringList, names);
    QFETCH(bool, busy);
    Frame frame;
    if (busy) {
      frame.session->openPackage(_files.package("first.dvnproof").path);
      QVERIFY(frame.session->busy());
    }
    QList<QUrl> urls;
    for (const QString& name : names) {
      urls << QUrl::fromLocalFile(QString::fromStdString(_files.path(name.toStdString())));
    }
    const std::size_t held = frame.worker.held();
    // The window takes the drop, opens nothing, and says why in place.
    QVERIFY(frame.drop(urls));
    QCOMPARE(frame.worker.held(), held);
    auto* notice = frame.window.findChild<StyledLabel*>(QStringLiteral("openNotice"));
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->plainText(), busy ? QString::fromUtf8(viewer::check_text::kBusy.data())
                                       : home_text::kNotAPackageDrop);
    frame.worker.releaseAll();
  }

  void aRemoteLinkIsNotAPackage() {
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.org/a.dvnproof"))});
    QCOMPARE(ViewerApp::droppedPackage(&data), QString());
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/Clip.DVNPROOF"))});
    QCOMPARE(ViewerApp::droppedPackage(&data), QStringLiteral("/data/Clip.DVNPROOF"));
  }
};

}  // namespace sigilmark::ui

QTEST_MAIN(sigilmark::ui::ViewerAppTest)
#include "viewer_app_test.moc"
