#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QVariant>

#include "ui/image_view.h"
#include "ui/styled_label.h"

namespace sigilmark::ui {

namespace {

// A label: static text, or a heading when it names the part of the page
// below it. The role is read when asked, since the interface is made (and
// kept) as soon as the label first gets its text.
class LabelAccessible final : public QAccessibleWidget {
 public:
  explicit LabelAccessible(StyledLabel* label)
      : QAccessibleWidget(label, QAccessible::StaticText), _label(label) {}
  QAccessible::Role role() const override {
    return _label->isHeading() ? QAccessible::Heading : QAccessible::StaticText;
  }

 private:
  StyledLabel* _label;
};

QAccessibleInterface* viewerAccessible(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) {
    return nullptr;
  }
  if (className == QLatin1String(StyledLabel::staticMetaObject.className())) {
    return new LabelAccessible(static_cast<StyledLabel*>(widget));
  }
  if (className == QLatin1String(ImageView::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::Graphic);
  }
  if (className == QLatin1String("QFrame") && widget->property("panel").toBool()) {
    return new QAccessibleWidget(widget, QAccessible::Grouping);
  }
  return nullptr;
}

}  // namespace

void installAccessibility() {
  static bool installed = false;
  if (!installed) {
    QAccessible::installFactory(viewerAccessible);
    installed = true;
  }
}

}  // namespace sigilmark::ui
