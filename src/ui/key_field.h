// The unlock key field: one line, masked by default, with two trailing
// actions on the same field: show/hide the key, and a warning that Caps Lock
// is on. Pasting a whole note or link works as in any field. `wipe` overwrites
// the text in memory before clearing it.
#pragma once

#include <QLineEdit>
#include <string_view>

#include "viewer/home_presenter.h"

class QAction;

namespace sigilmark::ui {

class KeyField : public QLineEdit, public viewer::KeyFieldPort {
  Q_OBJECT

 public:
  explicit KeyField(QWidget* parent = nullptr);

  bool keyShown() const noexcept { return echoMode() == QLineEdit::Normal; }
  void setKeyShown(bool shown);
  bool capsLockWarningShown() const;

  // The sentence under the field, given to accessibility clients as the
  // field's description (with the Caps Lock warning in front while it shows).
  void setHint(const QString& hint);

  // Blank: nothing but the text module's white space (viewer::isBlankField).
  bool isBlank() const override;
  // Replaces the text with `key` (UTF-8), as the note beside a package does.
  void fill(std::string_view key) override;

  // Overwrites the characters of the text where they are stored, then clears
  // the field and its undo history. The same happens to every earlier
  // version of the text as the user edits it, and to the undo history when
  // the user clears the field.
  void wipe();

  QAction* toggleAction() const noexcept { return _toggleAction; }
  QAction* capsLockAction() const noexcept { return _capsLockAction; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void _setCapsLock(bool on);
  void _followText();

  QAction* _toggleAction;
  QAction* _capsLockAction;
  QString _hint;
  // What typing has shown of Caps Lock: unknown until a letter is typed.
  bool _capsLockOn = false;
  // The last version of the text, sharing its storage (see _followText).
  QString _held;
};

}  // namespace sigilmark::ui
