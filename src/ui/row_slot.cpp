/*
 * Puts rows that are made late into the position they were reserved. _reserve() records how many
 * items the layout held, and _place() turns that into an index once the widget exists. It then
 * corrects the parent's child order and, from that order, the Tab chain of the whole page.
 */
#include "ui/row_slot.h"

#include <QAccessible>
#include <QLayout>
#include <QWidget>

namespace sigilmark::ui {

namespace {

// The widgets of `layout` in their order, through its sub-layouts.
void collectWidgets(const QLayout& layout, QList<QWidget*>& widgets) {
  for (int i = 0; i < layout.count(); ++i) {
    QLayoutItem* item = layout.itemAt(i);
    if (QWidget* widget = item->widget()) {
      widgets.push_back(widget);
    } else if (const QLayout* inner = item->layout()) {
      collectWidgets(*inner, widgets);
    }
  }
}

// The widgets under `widget` that Tab reaches, in reading order.
void collectTabStops(const QWidget& widget, QList<QWidget*>& stops) {
  for (QObject* child : widget.children()) {
    auto* inner = qobject_cast<QWidget*>(child);
    // Windows are skipped with all their children, as Tab moves only within one window.
    if (inner == nullptr || inner->isWindow()) {
      continue;
    }
    if ((inner->focusPolicy() & Qt::TabFocus) != 0) {
      stops.push_back(inner);
    }
    collectTabStops(*inner, stops);
  }
}

}  // namespace

void stackInLayoutOrder(QWidget& widget) {
  QWidget* parent = widget.parentWidget();
  if (parent == nullptr || parent->layout() == nullptr) {
    return;
  }
  QList<QWidget*> inLayout;
  collectWidgets(*parent->layout(), inLayout);
  const qsizetype at = inLayout.indexOf(&widget);
  if (at < 0) {
    return;
  }
  // Only the nearest following widget with the same parent counts, since stackUnder() works
  // between siblings. If none follows, the child order stays as it is.
  for (qsizetype next = at + 1; next < inLayout.size(); ++next) {
    QWidget* sibling = inLayout[next];
    if (sibling->parentWidget() != parent) {
      continue;
    }
    const QObjectList& children = parent->children();
    if (children.indexOf(&widget) + 1 != children.indexOf(sibling)) {
      widget.stackUnder(sibling);
      QAccessibleEvent reordered(parent, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&reordered);
    }
    return;
  }
}

void threadTabOrder(QWidget& root) {
  QList<QWidget*> stops;
  collectTabStops(root, stops);
  for (qsizetype i = 1; i < stops.size(); ++i) {
    QWidget::setTabOrder(stops[i - 1], stops[i]);
  }
}

void RowSlotBase::_reserve(RowSlots& owner, QBoxLayout& layout, Qt::Alignment alignment) {
  _slots = &owner;
  _layout = &layout;
  _alignment = alignment;
  // Reserve all slots of a layout before making any of its rows: a row already made would be in
  // this count and be counted again by _place().
  _itemsBefore = layout.count();
  _sequence = owner._slots.size();
  owner._slots.push_back(this);
}

QWidget* RowSlotBase::_parent() const {
  return _layout->parentWidget();
}

void RowSlotBase::_place(QWidget& made) {
  // After the items that were there when it was reserved, and after the
  // rows of earlier slots at its place or before it that are made.
  int at = _itemsBefore;
  // With fixed items A and B, X reserved after A (1) and Y after B (2): if X is made first, Y goes
  // to 2 + 1 = 3; if Y is first, it goes to 2 and X still to 1. Both give A, X, B, Y.
  for (const RowSlotBase* other : _slots->_slots) {
    if (other != this && other->_layout == _layout && other->_made &&
        (other->_itemsBefore < _itemsBefore ||
         (other->_itemsBefore == _itemsBefore && other->_sequence < _sequence))) {
      ++at;
    }
  }
  _made = true;
  _layout->insertWidget(at, &made, 0, _alignment);
  // The widget must be in the layout by now, and the Tab order must come last because it reads the
  // child order set here.
  stackInLayoutOrder(made);
  threadTabOrder(_slots->_root);
}

}  // namespace sigilmark::ui
