// The viewer's entry: starts the toolkit, remembers the package named on the
// command line, builds the one restorer and session, opens that package
// while the window is built, and shows the window once both are done.
//
// Exit status: 0 when the window was closed, 1 when it could not be made (no
// display, a platform plug-in or font missing). The crypto library and its
// self-checks are loaded at the first unlock, not here (core/crypto/
// crypto_library.h): a failure there is that unlock's failure.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/archive_encryption_handler.h"
#include "domain/export/proof_package_restorer.h"
#include "host/command_line.h"
#include "ui/font_warm_up.h"
#include "ui/qt_worker.h"
#include "ui/termination_signals.h"
#include "ui/viewer_app.h"
#include "ui/viewer_home.h"
#include "viewer/known_signers.h"
#include "viewer/media_files.h"
#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

namespace {

constexpr int kCannotMakeWindow = 1;

// Until the window exists, a fatal message of the toolkit (no display, no
// platform plug-in) ends the program with the status for "no window" rather
// than an abort.
void fatalBeforeWindow(QtMsgType type, const QMessageLogContext& /*context*/,
                       const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "SigilmarkFile Viewer: the window could not be made.\n");
    std::_Exit(kCannotMakeWindow);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are answered before the toolkit opens a display.
  if (const std::optional<int> answered = sigilmark::host::answerInformationOptions(argc, argv)) {
    return *answered;
  }
  sigilmark::ui::FontConfigWarmUp fontConfiguration;
  const QtMessageHandler previousHandler = qInstallMessageHandler(fatalBeforeWindow);
  QApplication application(argc, argv);

  // The toolkit has taken its own options out of argv; the rest are the
  // launch arguments, as the bytes the system gave (UTF-8 file names).
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }

  try {
    fontConfiguration.wait();
    sigilmark::ui::ViewerApp::applyTheme(application);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "SigilmarkFile Viewer: %s\n", error.what());
    return kCannotMakeWindow;
  }

  // What killed earlier runs left in the temporary folder goes first.
  sigilmark::viewer::media_files::removeStaleUnlockDirectories();
  sigilmark::viewer::ViewerFileBridge::setLaunchArguments(arguments);
  sigilmark::ui::QtWorker worker;
  std::unique_ptr<sigilmark::viewer::ViewerSession> session = sigilmark::viewer::buildViewerSession(
      sigilmark::package::ProofPackageRestorer(
          sigilmark::crypto::DefaultArchiveEncryptionHandler{}),
      worker);
  // The known-signers book: read at each unlock, written by "Remember this
  // signer…" and "Forget".
  if (std::string book = sigilmark::viewer::defaultKnownSignersPath(); !book.empty()) {
    session->setKnownSignersPath(std::move(book));
  }
  // The package named on the command line is inspected on the worker while
  // the window is built, and the window is shown once both are done: its
  // first frame already shows the package's preview, or why it cannot be
  // read (instead of ending the program). Its unlock-key note is not read.
  const std::optional<std::string> pending = sigilmark::viewer::ViewerFileBridge::pendingOpenPath();
  const bool opening = pending && !pending->empty();
  std::optional<std::exception_ptr> opened;
  sigilmark::ui::ViewerApp* built = nullptr;
  const auto showWhenReady = [&opened, &built] {
    if (built == nullptr || !opened) {
      return;
    }
    if (*opened) {
      built->home().showOpenFailure(*opened);
    }
    built->resize(built->firstSize());
    built->show();
  };
  if (opening) {
    session->openPackage(*pending, [&opened, showWhenReady](std::exception_ptr failure) {
      opened = failure;
      showWhenReady();
    });
  } else {
    opened = std::exception_ptr();
  }
  sigilmark::ui::ViewerApp window(*session);
  qInstallMessageHandler(previousHandler);
  // Logout and shutdown (SIGTERM), a closed terminal and Ctrl+C close the
  // window, so the session still removes the media of an unlock.
  sigilmark::ui::TerminationSignals terminationSignals(window);
  built = &window;
  showWhenReady();
  return application.exec();
}
