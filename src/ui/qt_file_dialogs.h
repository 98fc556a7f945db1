// The platform's file dialogs for the file bridge, over QFileDialog. Each
// dialog is window-modal but shown with open(), so the event loop keeps
// running and the answer arrives through the callback.
#pragma once

#include <QPointer>
#include <QWidget>

#include "viewer/viewer_files.h"

namespace sigilmark::ui {

class QtFileDialogs final : public viewer::FileDialogs {
 public:
  // `parent` is the window the dialogs belong to.
  explicit QtFileDialogs(QWidget* parent);

  void openFile(const viewer::FileFilter& filter, viewer::PathCallback done) override;
  void saveFile(const std::string& suggestedName, viewer::PathCallback done) override;

  // "Label (*.a *.b)", the form QFileDialog takes.
  static QString nameFilter(const viewer::FileFilter& filter);

 private:
  QPointer<QWidget> _parent;
};

}  // namespace sigilmark::ui
