// The window's controls as drawn: the filled and outlined buttons in each
// state, the key field, a panel and a progress bar, grabbed offscreen and
// read back pixel by pixel against the colour tokens.
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "ui/app_typography.h"
#include "ui/key_field.h"
#include "ui/viewer_app.h"
#include "ui/widget_style.h"

namespace sigilmark::ui {

namespace {

using colors::color;

QColor withAlpha(QRgb token, int alpha) {
  QColor shade = color(token);
  shade.setAlpha(alpha);
  return shade;
}

// `top` drawn over the opaque `bottom`.
QColor over(QColor top, QColor bottom) {
  const double a = top.alphaF();
  const auto channel = [a](int t, int b) { return static_cast<int>(t * a + b * (1 - a) + 0.5); };
  return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                channel(top.blue(), bottom.blue()));
}

QColor mix(QColor a, QColor b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(QColor shade) {
  return shade.name(QColor::HexRgb);
}

// The widget as shown on the window, with what is drawn under it.
QImage grabbed(QWidget* widget) {
  QWidget* window = widget->window();
  const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
  return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

QColor at(const QImage& image, QPoint point) {
  return QColor(image.pixel(point));
}

// True when some pixel of `area` is `shade` (a glyph's fully covered pixels
// are the text colour itself).
bool shows(const QImage& image, QRect area, QColor shade, int tolerance) {
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (near(at(image, QPoint(x, y)), shade, tolerance)) {
        return true;
      }
    }
  }
  return false;
}

// The brightest pixel of `area`, by its green channel.
QColor brightest(const QImage& image, QRect area) {
  QColor best(0, 0, 0);
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor here = at(image, QPoint(x, y));
      if (here.green() > best.green()) {
        best = here;
      }
    }
  }
  return best;
}

// The first column of `area` with a pixel brighter than `floor`.
int firstBrightColumn(const QImage& image, QRect area, int floor) {
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (at(image, QPoint(x, y)).green() > floor) {
        return x;
      }
    }
  }
  return -1;
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
  int count = 0;
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    count += event->type() == QEvent::Paint ? 1 : 0;
    return false;
  }
};

// A button's state, as a data column.
namespace ButtonState {
constexpr int rest = 0;
constexpr int hovered = 1;
constexpr int pressed = 2;
constexpr int focused = 3;
constexpr int focusedHovered = 4;
constexpr int disabled = 5;
}  // namespace ButtonState

// The controls on a panel, in a window of their own that holds the focus.
struct Controls {
  QWidget window;
  QFrame* panel = makePanel(QStringLiteral("panel"), &window);
  QPushButton* filled = makeFilledButton(QStringLiteral("filled"), QStringLiteral("Open"), panel);
  QPushButton* outlined =
      makeOutlinedButton(QStringLiteral("outlined"), QStringLiteral("Choose file"), panel);
  KeyField* key = new KeyField(panel);
  QProgressBar* bar = new QProgressBar(panel);

  Controls() {
    auto* page = new QVBoxLayout(&window);
    page->addWidget(panel);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(spacing::kPanelPadding, spacing::kPanelPadding, spacing::kPanelPadding,
                             spacing::kPanelPadding);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(filled);
    buttons->addWidget(outlined);
    buttons->addStretch();
    rows->addLayout(buttons);
    rows->addWidget(key);
    bar->setRange(0, 1000);
    bar->setValue(400);
    bar->setTextVisible(false);
    rows->addWidget(bar);
    window.resize(480, 240);
    window.show();
    window.activateWindow();
  }

  bool ready() { return QTest::qWaitForWindowActive(&window); }

  void clearFocus() {
    if (QWidget* focused = QApplication::focusWidget()) {
      focused->clearFocus();
    }
  }
};

}  // namespace

class WidgetStyleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ViewerApp::applyTheme(*qApp); }

  // Each state's fill (inside the pill beside the label), edge (the top row
  // at the middle) and label colour, over the panel.
  void buttonsShowTheirState_data() {
    QTest::addColumn<bool>("isFilled");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("edge");  // invalid: not checked
    QTest::addColumn<QColor>("label");
    const QColor panel = color(colors::kPanel);
    const QColor primary = color(colors::kPrimary);
    const QColor ring = color(colors::kSecondary);
    const QColor onPrimary = color(colors::kOnPrimary);
    const QColor lighter = primary.lighter(110);
    const QColor darker = primary.darker(112);
    const QColor disabledFill = over(color(colors::kDisabledFill), panel);

    QTest::newRow("filled at rest") << true << ButtonState::rest << primary << primary << onPrimary;
    QTest::newRow("filled hovered")
        << true << ButtonState::hovered << lighter << lighter << onPrimary;
    QTest::newRow("filled pressed")
        << true << ButtonState::pressed << darker << darker << onPrimary;
    QTest::newRow("filled focused") << true << ButtonState::focused << primary << ring << onPrimary;
    QTest::newRow("filled focused and hovered")
        << true << ButtonState::focusedHovered << lighter << ring << onPrimary;
    // The transparent border is left unfilled: the panel shows at the edge.
    QTest::newRow("filled disabled") << true << ButtonState::disabled << disabledFill << panel
                                     << over(color(colors::kDisabledText), disabledFill);

    QTest::newRow("outlined at rest")
        << false << ButtonState::rest << panel << over(color(colors::kOutline), panel) << primary;
    QTest::newRow("outlined hovered")
        << false << ButtonState::hovered << over(withAlpha(colors::kPrimary, 20), panel) << QColor()
        << primary;
    QTest::newRow("outlined pressed")
        << false << ButtonState::pressed << over(withAlpha(colors::kPrimary, 31), panel) << QColor()
        << primary;
    QTest::newRow("outlined focused") << false << ButtonState::focused << panel << ring << primary;
    QTest::newRow("outlined disabled")
        << false << ButtonState::disabled << panel << over(color(colors::kDisabledFill), panel)
        << over(color(colors::kDisabledText), panel);
  }

  void buttonsShowTheirState() {
    QFETCH(bool, isFilled);
    QFETCH(int, state);
    QFETCH(QColor, fill);
    QFETCH(QColor, edge);
    QFETCH(QColor, label);
    Controls controls;
    QVERIFY(controls.ready());
    QPushButton* button = isFilled ? controls.filled : controls.outlined;
    controls.clearFocus();
    // Not under the pointer, wherever an earlier case left it.
    QTest::mouseMove(&controls.window, QPoint(1, 1));
    QTRY_VERIFY(!button->underMouse());
    if (state == ButtonState::focused || state == ButtonState::focusedHovered) {
      button->setFocus();
      QTRY_VERIFY(button->hasFocus());
    }
    if (state == ButtonState::hovered || state == ButtonState::focusedHovered) {
      QTest::mouseMove(button);
      QTRY_VERIFY(button->underMouse());
    }
    if (state == ButtonState::pressed) {
      button->setDown(true);
    }
    if (state == ButtonState::disabled) {
      button->setEnabled(false);
    }

    const QImage image = grabbed(button);
    const int middle = image.height() / 2;
    const QColor shownFill = at(image, QPoint(12, middle));
    QVERIFY2(near(shownFill, fill, 1),
             qPrintable(describe(shownFill) + QStringLiteral(" for ") + describe(fill)));
    if (edge.isValid()) {
      const QColor shownEdge = at(image, QPoint(image.width() / 2, 0));
      QVERIFY2(near(shownEdge, edge, 1),
               qPrintable(describe(shownEdge) + QStringLiteral(" for ") + describe(edge)));
    }
    const int border = isFilled ? control::kFilledBorder : control::kOutlinedBorder;
    const QRect labelBox = image.rect().adjusted(border + control::kButtonPadding, border,
                                                 -border - control::kButtonPadding, -border);
    QVERIFY2(shows(image, labelBox, label, 2), qPrintable(describe(label)));
    // The next case's window shows where this one was: the pointer leaves.
    QTest::mouseMove(&controls.window, QPoint(1, 1));
    QTRY_VERIFY(!button->underMouse());
  }

  // A pill 40 px high inside its border, with 24 px beside the label; it
  // follows the pointer and shows a pointing hand over it.
  void buttonsAreSizedAroundTheirLabel() {
    Controls controls;
    for (QPushButton* button : {controls.filled, controls.outlined}) {
      const int border =
          button == controls.filled ? control::kFilledBorder : control::kOutlinedBorder;
      const QSize label = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
      QCOMPARE(button->sizeHint(),
               QSize(label.width() + 2 * (24 + border), std::max(label.height(), 40) + 2 * border));
      QVERIFY(button->testAttribute(Qt::WA_Hover));
      QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
  }

  // Inside an outline of white at 38 % (2 px of primary with focus), the key
  // is written in white at 88 % and does not move when the border grows;
  // selected text is on-primary on primary.
  void theKeyFieldIsOutlinedAndWritesInMediumText() {
    Controls controls;
    QVERIFY(controls.ready());
    KeyField* key = controls.key;
    key->setKeyShown(true);
    key->setText(QStringLiteral("MMMMMMMM"));
    controls.clearFocus();
    const QColor background = color(colors::kBackground);
    // The left half inside the border (the actions are at the right).
    const QRect textArea(4, 4, key->width() / 2, key->height() - 8);

    const QImage rest = grabbed(key);
    QCOMPARE(at(rest, QPoint(5, rest.height() / 2)), background);
    const QColor outline = over(color(colors::kOutline), mix(background, color(colors::kPanel)));
    QVERIFY2(near(at(rest, QPoint(rest.width() / 2, 0)), outline, 2),
             qPrintable(describe(at(rest, QPoint(rest.width() / 2, 0)))));
    QCOMPARE(at(rest, QPoint(rest.width() / 2, 1)), background);
    const QColor text = over(color(colors::kMediumText), background);
    QVERIFY2(near(brightest(rest, textArea), text, 2),
             qPrintable(describe(brightest(rest, textArea))));

    key->setFocus();
    QTRY_VERIFY(key->hasFocus());
    key->deselect();
    const QImage focused = grabbed(key);
    for (const int row : {0, 1}) {
      QCOMPARE(at(focused, QPoint(focused.width() / 2, row)), color(colors::kPrimary));
    }
    QCOMPARE(at(focused, QPoint(focused.width() / 2, 2)), background);
    const int floor = background.green() + 40;
    QVERIFY(firstBrightColumn(rest, textArea, floor) > 0);
    QCOMPARE(firstBrightColumn(focused, textArea, floor), firstBrightColumn(rest, textArea, floor));

    key->selectAll();
    const QImage selected = grabbed(key);
    QVERIFY(shows(selected, textArea, color(colors::kPrimary), 0));
    QVERIFY(shows(selected, textArea, color(colors::kOnPrimary), 2));
    QVERIFY(!shows(selected, textArea, text, 2));
  }

  // The panel: its fill inside a 1 px border that the content keeps clear
  // of. The bar: 4 px high, primary up to its value on a panel-border track.
  void panelsAndBars() {
    Controls controls;
    QVERIFY(controls.ready());
    const QImage panel = grabbed(controls.panel);
    for (const QPoint corner : {QPoint(0, 0), QPoint(panel.width() - 1, panel.height() - 1)}) {
      QCOMPARE(at(panel, corner), color(colors::kPanelBorder));
    }
    QCOMPARE(at(panel, QPoint(1, 1)), color(colors::kPanel));
    QCOMPARE(controls.panel->contentsRect(), controls.panel->rect().adjusted(1, 1, -1, -1));

    QProgressBar* bar = controls.bar;
    QCOMPARE(bar->height(), 4);
    const QImage shown = grabbed(bar);
    const int done = bar->width() * 4 / 10;
    QCOMPARE(at(shown, QPoint(done / 2, 2)), color(colors::kPrimary));
    QCOMPARE(at(shown, QPoint(done + 4, 2)), color(colors::kPanelBorder));
    QCOMPARE(at(shown, QPoint(bar->width() - 4, 2)), color(colors::kPanelBorder));

    // Busy (no figure): half the track in primary, the rest still track.
    bar->setRange(0, 0);
    const QImage busy = grabbed(bar);
    int primary = 0;
    int track = 0;
    for (int x = 0; x < busy.width(); ++x) {
      primary += at(busy, QPoint(x, 2)) == color(colors::kPrimary) ? 1 : 0;
      track += at(busy, QPoint(x, 2)) == color(colors::kPanelBorder) ? 1 : 0;
    }
    QVERIFY2(std::abs(primary - busy.width() / 2) <= 4, qPrintable(QString::number(primary)));
    QVERIFY2(std::abs(track - busy.width() / 2) <= 4, qPrintable(QString::number(track)));
    // It moves on by itself: the bar is drawn again and again with nothing
    // else changing.
    PaintCounter paints(bar);
    QTRY_VERIFY(paints.count >= 3);
    QVERIFY(grabbed(bar) != busy);
  }
};

}  // namespace sigilmark::ui

QTEST_MAIN(sigilmark::ui::WidgetStyleTest)
#include "widget_style_test.moc"
