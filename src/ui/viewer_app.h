// ViewerApp: the application frame. It sets the title, the dark theme, the
// en-US locale and the one page, the home screen for the one session, on a
// vertically scrolling area. A .dvnproof file dropped onto the window opens as
// if it had been chosen in the file dialog. The platform's Quit and Close
// keys (Ctrl+Q, Ctrl+W) close the window.
#pragma once

#include <QSize>
#include <QWidget>
#include <memory>

#include "viewer/viewer_files.h"
#include "viewer/viewer_session.h"

class QApplication;
class QMimeData;
class QScrollArea;

namespace sigilmark::ui {

class ViewerHome;

// The window's title, whatever package is open.
inline constexpr const char* kApplicationTitle = "SigilmarkFile Viewer";
// The desktop entry's name without ".desktop" (src/host/linux): Wayland
// shells find the window's icon and name through it.
inline constexpr const char* kDesktopEntryName = "sigilmark-file-viewer";
// The window's size when it first shows, in logical pixels.
inline constexpr int kInitialWidth = 1100;
inline constexpr int kInitialHeight = 760;
// The page is laid out for any width above this.
inline constexpr int kMinimumWidth = 520;
inline constexpr int kMinimumHeight = 360;

class ViewerApp : public QWidget {
  Q_OBJECT

 public:
  // `dialogs` null: Qt's file dialogs, owned by the frame.
  explicit ViewerApp(viewer::ViewerSession& session, viewer::FileDialogs* dialogs = nullptr,
                     QWidget* parent = nullptr);
  ~ViewerApp() override;

  // Application-wide settings of the frame: style, palette, locale, fonts,
  // names. Call once, after the QApplication exists and before any window.
  static void applyTheme(QApplication& application);

  ViewerHome& home() const noexcept { return *_home; }

  // The size the window first shows at: kInitialWidth × kInitialHeight,
  // made smaller where `available` (the screen's free area, in logical
  // pixels) is smaller, so that at 200 % on a small screen no edge falls off.
  static QSize firstSize(QSize available);
  // firstSize for the screen the window is on.
  QSize firstSize() const;
  QScrollArea* page() const noexcept { return _page; }

  // The package path a drop carries: one local file that the launch rule
  // accepts; empty otherwise.
  static QString droppedPackage(const QMimeData* data);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::unique_ptr<viewer::FileDialogs> _ownDialogs;
  QScrollArea* _page;
  ViewerHome* _home;
};

}  // namespace sigilmark::ui
