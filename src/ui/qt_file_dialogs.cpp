/*
 * Asks the user for a path without blocking the caller. openFile() and saveFile() each set up a
 * new dialog on the heap and hand it to answerWhenFinished(), which opens it and returns at once.
 * The dialog's finished signal later turns the selection into an optional path and passes it to
 * the callback.
 */
#include "ui/qt_file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <utility>

namespace sigilmark::ui {

namespace {

// Calls `done` once, when the dialog closes, and lets the dialog go.
void answerWhenFinished(QFileDialog* dialog, viewer::PathCallback done) {
  QObject::connect(
      dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        std::optional<std::string> path;
        const QStringList files = dialog->selectedFiles();
        // Cancelling or an empty selection leaves `path` without a value, which is how the
        // callback learns that no file was chosen.
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
          path = QFile::encodeName(files.front()).toStdString();
        }
        // Deletion waits for the event loop, because this runs inside the dialog's own signal.
        dialog->deleteLater();
        done(std::move(path));
      });
  dialog->open();
}

}  // namespace

// The guarded pointer turns null if the window is destroyed first; later dialogs then open without
// a parent.
QtFileDialogs::QtFileDialogs(QWidget* parent) : _parent(parent) {}

QString QtFileDialogs::nameFilter(const viewer::FileFilter& filter) {
  QStringList patterns;
  for (const std::string& extension : filter.extensions) {
    // Extensions are expected without a star or dot, since both are added here.
    patterns << QStringLiteral("*.") + QString::fromStdString(extension);
  }
  return QString::fromStdString(filter.label) + QStringLiteral(" (") + patterns.join(u' ') +
         QStringLiteral(")");
}

void QtFileDialogs::openFile(const viewer::FileFilter& filter, viewer::PathCallback done) {
  auto* dialog = new QFileDialog(_parent, QStringLiteral("Open a proof package"));
  dialog->setObjectName(QStringLiteral("openDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(nameFilter(filter));
  answerWhenFinished(dialog, std::move(done));
}

void QtFileDialogs::saveFile(const std::string& suggestedName, viewer::PathCallback done) {
  auto* dialog = new QFileDialog(_parent, QStringLiteral("Save verified media"));
  dialog->setObjectName(QStringLiteral("saveDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->selectFile(QString::fromStdString(suggestedName));
  answerWhenFinished(dialog, std::move(done));
}

}  // namespace sigilmark::ui
