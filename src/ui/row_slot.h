// Rows of the home page that are made the first time they are shown.
//
// Most of the page is hidden until something happens: the media panel until
// an unlock, a progress row while an operation runs, a notice until there is
// something to say. Making a widget (and styling it, and laying out its
// text) costs time before the first frame, so such rows are made by the
// render that first shows them. A RowSlot remembers where its row goes and,
// once the row is made, puts it where an eagerly built row would have been:
// at its place in its layout, among its parent's children in the order they
// are drawn (the order accessibility clients read them in), and in the Tab
// order of the page. Until then the layout holds nothing for it (no item:
// an empty spacer item would change how a box layout with height-for-width
// rows shares out the height).
#pragma once

#include <QBoxLayout>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace sigilmark::ui {

// Puts `widget`, which sits in its parent's layout, before the next of its
// parent's children in that layout (descending into sub-layouts): its
// parent's child order, which accessibility clients read, follows the
// layout. Accessibility clients are told the order changed.
void stackInLayoutOrder(QWidget& widget);

// Makes the Tab order of the widgets under `root` the order they are read
// in: their order as children, depth first.
void threadTabOrder(QWidget& root);

class RowSlotBase;

// The slots of one page: where each one's row goes among the rows made so
// far. Outlives its slots.
class RowSlots {
 public:
  // `root` is the page whose Tab order made rows join.
  explicit RowSlots(QWidget& root) : _root(root) {}
  RowSlots(const RowSlots&) = delete;
  RowSlots& operator=(const RowSlots&) = delete;

 private:
  friend class RowSlotBase;
  QWidget& _root;
  std::vector<const RowSlotBase*> _slots;
};

class RowSlotBase {
 public:
  RowSlotBase() = default;
  RowSlotBase(const RowSlotBase&) = delete;
  RowSlotBase& operator=(const RowSlotBase&) = delete;

 protected:
  // Reserves the row's place at the end of `layout` as it is now.
  void _reserve(RowSlots& owner, QBoxLayout& layout, Qt::Alignment alignment);
  // The widget that made rows get as their parent: the layout's.
  QWidget* _parent() const;
  // Puts `made` in the reserved place.
  void _place(QWidget& made);
  bool _isMade() const noexcept { return _made; }

 private:
  RowSlots* _slots = nullptr;
  QBoxLayout* _layout = nullptr;
  // The layout's items before this row when it was reserved, and the order
  // of reservation (for slots reserved at the same place).
  int _itemsBefore = 0;
  std::size_t _sequence = 0;
  Qt::Alignment _alignment;
  bool _made = false;
};

template <typename W>
class RowSlot : public RowSlotBase {
 public:
  // Makes the row under the parent it is given.
  using Make = std::function<W*(QWidget* parent)>;

  RowSlot() = default;

  // Reserves the row's place at the end of `layout` (call it where the row
  // would be added); `make` makes it on first use.
  void reserve(RowSlots& owner, QBoxLayout& layout, Make make, Qt::Alignment alignment = {}) {
    _make = std::move(make);
    _reserve(owner, layout, alignment);
  }

  // The row, made now if it was not yet.
  W* widget() {
    if (_widget == nullptr) {
      _widget = _make(_parent());
      _place(*_widget);
    }
    return _widget;
  }
  // The row when it has been made, otherwise null.
  W* made() const noexcept { return _widget; }
  // The row when `shown` or once made (so it can be hidden again);
  // null while it has never been shown.
  W* ifShown(bool shown) { return shown ? widget() : _widget; }

 private:
  Make _make;
  W* _widget = nullptr;
};

}  // namespace sigilmark::ui
