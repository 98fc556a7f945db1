#include "ui/key_field.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "ui/app_typography.h"
#include "ui/home_text.h"
#include "ui/screen_fonts.h"
#include "viewer/display_text.h"

namespace sigilmark::ui {

namespace {

// Small line icons drawn here, so the field needs no icon theme.
QIcon drawIcon(const std::function<void(QPainter&)>& draw) {
  QIcon icon;
  for (const int scale : {1, 2, 3}) {
    QPixmap pixmap(20 * scale, 20 * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    draw(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon eyeIcon(bool crossed) {
  return drawIcon([crossed](QPainter& painter) {
    QPen pen(QColor(255, 255, 255, 200), 1.6);
    painter.setPen(pen);
    QPainterPath eye;
    eye.moveTo(2.5, 10);
    eye.quadTo(10, 2.5, 17.5, 10);
    eye.quadTo(10, 17.5, 2.5, 10);
    painter.drawPath(eye);
    painter.drawEllipse(QPointF(10, 10), 2.8, 2.8);
    if (crossed) {
      painter.drawLine(QPointF(4, 16), QPointF(16, 4));
    }
  });
}

QIcon capsLockIcon() {
  return drawIcon([](QPainter& painter) {
    const QColor warning = colors::color(colors::kWarning);
    painter.setPen(QPen(warning, 1.6));
    QPainterPath arrow;
    arrow.moveTo(10, 2.5);
    arrow.lineTo(17, 10);
    arrow.lineTo(13, 10);
    arrow.lineTo(13, 14);
    arrow.lineTo(7, 14);
    arrow.lineTo(7, 10);
    arrow.lineTo(3, 10);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    painter.drawLine(QPointF(7, 17), QPointF(13, 17));
  });
}

bool carriesUrls(const QMimeData* data) {
  return data != nullptr && data->hasUrls();
}

}  // namespace

KeyField::KeyField(QWidget* parent)
    : QLineEdit(parent),
      _toggleAction(new QAction(this)),
      _capsLockAction(new QAction(capsLockIcon(), home_text::kCapsLockOn, this)) {
  setObjectName(QStringLiteral("keyField"));
  // Drawn outlined, its text in white at 88 % (ui/widget_style.h).
  setProperty("variant", QStringLiteral("outlined"));
  setAccessibleName(home_text::kKeyLabel);
  setEchoMode(QLineEdit::Password);
  setClearButtonEnabled(false);
  ScreenFont::follow(*this, AppTextStyles::monoMd(colors::color(colors::kOnSurface)));

  _toggleAction->setObjectName(QStringLiteral("keyVisibilityAction"));
  _capsLockAction->setObjectName(QStringLiteral("capsLockAction"));
  _capsLockAction->setToolTip(home_text::kCapsLockOn);
  _capsLockAction->setVisible(false);
  addAction(_capsLockAction, QLineEdit::TrailingPosition);
  addAction(_toggleAction, QLineEdit::TrailingPosition);
  setKeyShown(false);
  connect(_toggleAction, &QAction::triggered, this, [this] { setKeyShown(!keyShown()); });
  connect(this, &QLineEdit::textChanged, this, &KeyField::_followText);

  // The field draws its actions as tool buttons; the show/hide one takes
  // part in the Tab order so it can be reached without a pointer.
  for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->defaultAction() == _toggleAction) {
      button->setObjectName(QStringLiteral("keyVisibilityButton"));
      button->setFocusPolicy(Qt::TabFocus);
    } else if (button->defaultAction() == _capsLockAction) {
      button->setObjectName(QStringLiteral("capsLockButton"));
    }
  }
}

void KeyField::setKeyShown(bool shown) {
  setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  _toggleAction->setText(shown ? home_text::kHideKey : home_text::kShowKey);
  _toggleAction->setToolTip(_toggleAction->text());
  _toggleAction->setIcon(eyeIcon(shown));
  for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->defaultAction() == _toggleAction) {
      button->setAccessibleName(_toggleAction->text());
    }
  }
}

bool KeyField::capsLockWarningShown() const {
  return _capsLockAction->isVisible();
}

bool KeyField::isBlank() const {
  const QString current = text();
  return viewer::isBlankField(
      std::u16string_view(reinterpret_cast<const char16_t*>(current.utf16()),
                          static_cast<std::size_t>(current.size())));
}

void KeyField::fill(std::string_view key) {
  wipe();
  setText(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

namespace {

// Overwrites the characters in `text`'s storage. Only storage that nothing
// else shares is written: a shared one still shows somewhere.
void overwrite(QString& text, bool evenShared) {
  QString::DataPointer& storage = text.data_ptr();
  if (storage.d_ptr() == nullptr || (storage.isShared() && !evenShared)) {
    return;  // program data (a literal), or someone else's copy
  }
  // The whole allocation: a removal leaves characters past the size, and
  // text may start after free room at the front.
  char16_t* start = storage.data() - storage.freeSpaceAtBegin();
  std::fill_n(start, storage.constAllocatedCapacity(), u'\0');
}

}  // namespace

void KeyField::_followText() {
  // `_held` shares the line edit's text, so the edit's next change copies
  // it first (copy-on-write) and the old version stays here alone, to be
  // overwritten now: no earlier version of the key lingers in freed memory.
  QString current = text();
  overwrite(_held, false);
  _held = current;
  // Cleared by the user (Ctrl+A, Backspace; Cut): the undo history holds
  // the removed characters; setting the text empty drops it.
  if (current.isEmpty() && isUndoAvailable()) {
    const QSignalBlocker quiet(this);
    setText(QString());
  }
}

void KeyField::wipe() {
  _held = QString();
  QString current = text();
  // `current` shares the field's storage: overwrite the characters there,
  // not in a copy.
  overwrite(current, true);
  // setText resets the field's undo history as well.
  setText(QString());
}

void KeyField::keyPressEvent(QKeyEvent* event) {
  // Qt has no portable way to read the Caps Lock state, so it is read off
  // the letters typed: an upper-case letter without Shift (or a lower-case
  // one with it) means Caps Lock is on.
  const QString typed = event->text();
  if (typed.size() == 1 && typed.front().isLetter() &&
      typed.front().toUpper() != typed.front().toLower()) {
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    _setCapsLock(typed.front().isUpper() != shift);
  } else if (event->key() == Qt::Key_CapsLock && _capsLockOn) {
    _setCapsLock(false);
  }
  QLineEdit::keyPressEvent(event);
}

void KeyField::_setCapsLock(bool on) {
  _capsLockOn = on;
  _capsLockAction->setVisible(on);
  setAccessibleDescription(on ? home_text::kCapsLockOn + QStringLiteral(". ") + _hint : _hint);
}

void KeyField::setHint(const QString& hint) {
  _hint = hint;
  _setCapsLock(_capsLockOn);
}

void KeyField::dragEnterEvent(QDragEnterEvent* event) {
  // A dropped file goes to the window, which opens packages.
  if (carriesUrls(event->mimeData())) {
    event->ignore();
    return;
  }
  QLineEdit::dragEnterEvent(event);
}

void KeyField::dropEvent(QDropEvent* event) {
  if (carriesUrls(event->mimeData())) {
    event->ignore();
    return;
  }
  QLineEdit::dropEvent(event);
}

}  // namespace sigilmark::ui
