#include "ui/viewer_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleFactory>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/accessibility.h"
#include "ui/app_typography.h"
#include "ui/qt_file_dialogs.h"
#include "ui/screen_fonts.h"
#include "ui/viewer_home.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

ViewerApp::ViewerApp(viewer::ViewerSession& session, viewer::FileDialogs* dialogs, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("viewerApp"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  setAcceptDrops(true);
  setAutoFillBackground(true);
  setPalette(darkPalette());
  // The window's text (inherited by the widgets without a style of their
  // own), sized for the screen it is on as the styled text is.
  ScreenFont::follow(*this, AppTextStyles::textTheme().bodyMedium);
  if (dialogs == nullptr) {
    _ownDialogs = std::make_unique<QtFileDialogs>(this);
    dialogs = _ownDialogs.get();
  }

  _page = new QScrollArea(this);
  _page->setObjectName(QStringLiteral("page"));
  _page->setWidgetResizable(true);
  _page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _page->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _page->setFrameShape(QFrame::NoFrame);
  _page->viewport()->setAutoFillBackground(true);
  _page->viewport()->setPalette(darkPalette());
  _home = new ViewerHome(session, *dialogs);
  _home->setAutoFillBackground(true);
  _home->setPalette(darkPalette());
  _page->setWidget(_home);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_page);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(firstSize());

  // Quit and Close both close the one window. Each key sequence gets one
  // shortcut: two shortcuts on the same keys would be ambiguous and neither
  // would fire.
  QList<QKeySequence> closeKeys;
  for (const QKeySequence::StandardKey standard : {QKeySequence::Quit, QKeySequence::Close}) {
    closeKeys += QKeySequence::keyBindings(standard);
  }
  closeKeys << QKeySequence(Qt::CTRL | Qt::Key_Q) << QKeySequence(Qt::CTRL | Qt::Key_W);
  QList<QKeySequence> bound;
  for (const QKeySequence& keys : closeKeys) {
    if (keys.isEmpty() || bound.contains(keys)) {
      continue;
    }
    bound << keys;
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
}

QSize ViewerApp::firstSize(QSize available) {
  const QSize wanted(kInitialWidth, kInitialHeight);
  return available.isValid() && !available.isEmpty() ? wanted.boundedTo(available) : wanted;
}

QSize ViewerApp::firstSize() const {
  const QScreen* screen = this->screen();
  return firstSize(screen != nullptr ? screen->availableGeometry().size() : QSize());
}

ViewerApp::~ViewerApp() {
  _home->shutDown();
  // The screen goes before the dialogs it was given (members outlive the
  // body, children do not outlive ~QWidget, which runs after the members).
  delete _page;
  _page = nullptr;
  _home = nullptr;
}

void ViewerApp::applyTheme([[maybe_unused]] QApplication& application) {
  loadAppFonts();
  installAccessibility();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kDesktopEntryName));
  QApplication::setStyle(new ViewerStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
  QApplication::setPalette(darkPalette());
  QApplication::setFont(AppTextStyles::textTheme().bodyMedium.font);
}

QString ViewerApp::droppedPackage(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
    return {};
  }
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) {
    return {};
  }
  const QString path = url.toLocalFile();
  if (!viewer::ViewerFileBridge::launchPackagePath(path.toStdString())) {
    return {};
  }
  return path;
}

void ViewerApp::closeEvent(QCloseEvent* event) {
  _home->shutDown();
  QWidget::closeEvent(event);
}

// Every drop of files is taken, so that one the window cannot open (not a
// package, two of them, a folder, or any while busy) is answered in place
// instead of passing without a word.
void ViewerApp::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
    return;
  }
  event->ignore();
}

void ViewerApp::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
    return;
  }
  event->ignore();
}

void ViewerApp::dropEvent(QDropEvent* event) {
  if (event->mimeData() == nullptr || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  const QString path = droppedPackage(event->mimeData());
  if (path.isEmpty() || !_home->acceptsPackage()) {
    _home->refuseDrop();
    return;
  }
  _home->openChosen(QFile::encodeName(path).toStdString());
}

}  // namespace sigilmark::ui
