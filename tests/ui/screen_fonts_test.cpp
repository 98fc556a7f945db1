// Text on screens of different logical DPI: every text of the window is drawn
// at the design's pixel sizes on each screen, after the window moves between
// them and after the logical DPI of its screen changes.
//
// Qt's offscreen platform reads the screens from a file. With Qt's device
// pixel scaling off, a screen's logical DPI carries the desktop's text scale
// (as on an X11 desktop set to 144 dpi), and a QFont's points become pixels
// at that DPI: the case the fonts must be made again for.
#include <qpa/qplatformnativeinterface.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRawFont>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QWindow>
#include <map>

#include "core/crypto/crypto_init.h"
#include "support/ui_fixtures.h"
#include "ui/app_typography.h"
#include "ui/key_field.h"
#include "ui/screen_fonts.h"
#include "ui/styled_label.h"
#include "ui/viewer_app.h"
#include "ui/viewer_home.h"
#include "viewer/viewer_files.h"

namespace sigilmark::ui {

namespace {

// The primary screen and a second one to its right, at these logical DPIs.
QJsonObject screensAt(int primaryDpi, int secondDpi) {
  const auto screen = [](const char* name, int x, int dpi) {
    return QJsonObject{{"name", name},         {"x", x},        {"y", 0},
                       {"width", 1400},        {"height", 900}, {"logicalDpi", dpi},
                       {"logicalBaseDpi", 96}, {"dpr", 1.0}};
  };
  return QJsonObject{
      {"screens", QJsonArray{screen("primary", 0, primaryDpi), screen("second", 1400, secondDpi)}}};
}

// Gives the screens new logical DPIs, as a desktop's text scale setting
// does, through the offscreen platform's own configuration call.
void setScreenDpis(int primaryDpi, int secondDpi) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
  auto* set =
      reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
  QVERIFY(set != nullptr);
  set(screensAt(primaryDpi, secondDpi), native);
}

QScreen* screenNamed(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == name) {
      return screen;
    }
  }
  return nullptr;
}

// The pixel size `widget` draws its text at: a StyledLabel lays its text out
// in its style's font, any other widget paints in its own font, which a
// painter on the widget resolves at the widget's logical DPI.
qreal drawnPixelSize(const QWidget& widget) {
  if (const auto* label = qobject_cast<const StyledLabel*>(&widget)) {
    return QRawFont::fromFont(label->textStyle().font).pixelSize();
  }
  return QRawFont::fromFont(QFont(widget.font(), &widget)).pixelSize();
}

// True for a widget that draws text (the key field's tool buttons show
// icons only).
bool drawsText(const QWidget& widget) {
  if (const auto* button = qobject_cast<const QToolButton*>(&widget)) {
    return button->toolButtonStyle() != Qt::ToolButtonIconOnly;
  }
  return qobject_cast<const StyledLabel*>(&widget) != nullptr ||
         qobject_cast<const QAbstractButton*>(&widget) != nullptr ||
         qobject_cast<const QLineEdit*>(&widget) != nullptr;
}

// Every widget of `window` that draws text, by a name unique in the window.
std::map<QString, const QWidget*> textWidgets(const QWidget& window) {
  std::map<QString, const QWidget*> widgets{{QStringLiteral("window"), &window}};
  int unnamed = 0;
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    if (!drawsText(*widget)) {
      continue;
    }
    const QString name = widget->objectName().isEmpty()
                             ? QStringLiteral("unnamed %1").arg(++unnamed)
                             : widget->objectName();
    widgets.emplace(name, widget);
  }
  return widgets;
}

}  // namespace

class ScreenFontsTest : public QObject {
  Q_OBJECT

  struct Frame {
    uitest::HeldWorker worker;
    viewer::ScriptedFileDialogs dialogs;
    std::unique_ptr<viewer::ViewerSession> session = uitest::makeSession(worker);
    ViewerApp window{*session, &dialogs};

    // Shows the window on `screen` with every row of the page shown (the
    // page makes its hidden rows when first shown, here on `screen`). The
    // window is tall enough for all of them: a scroll bar, whose width
    // follows the screen, would change the width the text wraps at.
    bool showOn(const QString& screen) {
      window.resize(window.width(), 2400);
      window.move(screenNamed(screen)->geometry().topLeft() + QPoint(20, 20));
      window.show();
      if (!QTest::qWaitForWindowExposed(&window) || window.screen()->name() != screen) {
        return false;
      }
      window.home().render(uitest::everyRowShown(window.home().shownView()));
      // The page lays the rows out on the event loop.
      QTest::qWait(20);
      return true;
    }

    // Moves the shown window onto `screen` and waits until it is there.
    bool moveTo(const QString& screen) {
      window.move(screenNamed(screen)->geometry().topLeft() + QPoint(20, 20));
      return QTest::qWaitFor([&] { return window.screen()->name() == screen; });
    }

    // The window's pixels once its layout has settled.
    QImage shot() {
      QCoreApplication::processEvents();
      return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::map<QString, qreal> drawnSizes() const {
      std::map<QString, qreal> sizes;
      for (const auto& [name, widget] : textWidgets(window)) {
        sizes.emplace(name, drawnPixelSize(*widget));
      }
      return sizes;
    }

    // What each text widget on screen draws itself (not its children). A
    // hidden one (a media sentence for another kind of media) has no
    // place on the page to draw at.
    std::map<QString, QImage> drawnImages() const {
      std::map<QString, QImage> images;
      for (const auto& [name, widget] : textWidgets(window)) {
        if (!widget->isVisible()) {
          continue;
        }
        QImage image(widget->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        const_cast<QWidget*>(widget)->render(&image, QPoint(), QRegion(),
                                             QWidget::DrawWindowBackground);
        images.emplace(name, image);
      }
      return images;
    }
  };

  // What the window draws on the primary screen at 96 dpi, which the
  // typography test checks against the design's table.
  struct Reference {
    std::map<QString, qreal> sizes;
    std::map<QString, QImage> images;
    QImage shot;
  };
  Reference _reference;

  // Each text widget's drawn pixel size against the reference's, with the
  // names of the ones that differ.
  QString sizesThatDiffer(const Frame& frame) const {
    QStringList differ;
    const std::map<QString, qreal> sizes = frame.drawnSizes();
    if (sizes.size() != _reference.sizes.size()) {
      return QStringLiteral("%1 text widgets, not %2")
          .arg(sizes.size())
          .arg(_reference.sizes.size());
    }
    for (const auto& [name, size] : sizes) {
      const qreal expected = _reference.sizes.at(name);
      if (qAbs(size - expected) > 0.01) {
        differ << QStringLiteral("%1: %2 px, not %3").arg(name).arg(size).arg(expected);
      }
    }
    return differ.join(QStringLiteral("; "));
  }

  // The names of the text widgets that draw other pixels than in the
  // reference.
  QString imagesThatDiffer(const Frame& frame) const {
    QStringList differ;
    for (const auto& [name, image] : frame.drawnImages()) {
      if (image != _reference.images.at(name)) {
        differ << name;
      }
    }
    return differ.join(QStringLiteral(", "));
  }

 private slots:
  void initTestCase() {
    crypto::init();
    ViewerApp::applyTheme(*qApp);
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("primary"));
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 96.0);
    QCOMPARE(screenNamed(QStringLiteral("second"))->logicalDotsPerInchY(), 144.0);
    // The caret shown without blinking, so two pictures of a still window match.
    QApplication::setCursorFlashTime(0);

    Frame frame;
    QVERIFY(frame.showOn(QStringLiteral("primary")));
    _reference = Reference{frame.drawnSizes(), frame.drawnImages(), frame.shot()};
    // The text the design sizes outside the labels.
    QCOMPARE(_reference.sizes.at(QStringLiteral("keyField")), 13.0);
    QCOMPARE(_reference.sizes.at(QStringLiteral("window")), 14.0);
    QCOMPARE(_reference.sizes.at(QStringLiteral("signerLabelField")), 14.0);
    QCOMPARE(_reference.sizes.at(QStringLiteral("chooseButton")), 14.0);
    QVERIFY(_reference.sizes.size() > 20);
  }

  // The screens back at 96 and 144 dpi after a test that changed them.
  void cleanup() { setScreenDpis(96, 144); }

  // A style's font is its size and letter spacing in pixels at any DPI it is
  // made for, and made once per DPI.
  void aStylesFontIsItsSizeAndSpacingAtEveryDpi() {
    const TextTheme theme = AppTextStyles::textTheme();
    const std::pair<const char*, TextStyle> styles[] = {
        {"monoSm", AppTextStyles::monoSm()},  {"monoMd", AppTextStyles::monoMd()},
        {"monoLg", AppTextStyles::monoLg()},  {"labelLarge", theme.labelLarge},
        {"bodyMedium", theme.bodyMedium},     {"titleMedium", theme.titleMedium},
        {"displayLarge", theme.displayLarge},
    };
    const QString text(10, u'n');
    for (const auto& [name, style] : styles) {
      const bool mono = style.family == loadAppFonts().spaceMono;
      for (const int dpi : {72, 96, 120, 144, 192}) {
        const QString where = QStringLiteral("%1 at %2 dpi").arg(QLatin1String(name)).arg(dpi);
        const TextStyle made = style.forDpi(dpi);
        QCOMPARE(made.dpi, dpi);
        QCOMPARE(made.primaryDpi, 96);
        QCOMPARE(made.size, style.size);
        QCOMPARE(made.lineHeight, style.lineHeight);
        // The size asked for, and the size Qt draws it at (whole pixels:
        // Qt rounds monoSm's 10.5), the same at every DPI.
        QCOMPARE(made.font.pointSizeF() * dpi / 72.0, style.size);
        QCOMPARE(QRawFont::fromFont(made.font).pixelSize(),
                 QRawFont::fromFont(style.font).pixelSize());
        // The letter spacing, measured as a layout measures it: exact to
        // the 1/64 px QFont keeps it in, below the primary's DPI too for
        // Space Mono; for Inter there, the spacing of an average glyph.
        QFont unspaced = made.font;
        unspaced.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        const qreal spacing = (QFontMetricsF(made.font).horizontalAdvance(text) -
                               QFontMetricsF(unspaced).horizontalAdvance(text)) /
                              text.size();
        const qreal tolerance = mono || dpi >= 96 ? 1.0 / 32 : qAbs(style.letterSpacing) / 2;
        QVERIFY2(qAbs(spacing - style.letterSpacing) <= tolerance,
                 qPrintable(QStringLiteral("%1: %2 px between letters, not %3")
                                .arg(where)
                                .arg(spacing)
                                .arg(style.letterSpacing)));
        // Made once: the same font again.
        QVERIFY(made.font.isCopyOf(style.forDpi(dpi).font));
      }
      QVERIFY(!style.forDpi(144).font.isCopyOf(style.forDpi(96).font));
    }
  }

  // The window moved to the 144 dpi screen and back: each text is drawn at
  // the same pixel size, and the window looks the same pixel for pixel.
  void theWindowKeepsItsTextOnAnotherScreen() {
    Frame frame;
    QVERIFY(frame.showOn(QStringLiteral("primary")));
    QVERIFY(frame.moveTo(QStringLiteral("second")));
    QCOMPARE(frame.window.logicalDpiY(), 144);
    QCOMPARE(sizesThatDiffer(frame), QString());
    QCOMPARE(imagesThatDiffer(frame), QString());
    QVERIFY(frame.shot() == _reference.shot);

    QVERIFY(frame.moveTo(QStringLiteral("primary")));
    QCOMPARE(sizesThatDiffer(frame), QString());
    QVERIFY(frame.shot() == _reference.shot);
  }

  // Made and shown on the 144 dpi screen from the start.
  void theWindowShownFirstOnAnotherScreenDrawsTheSameText() {
    Frame frame;
    QVERIFY(frame.showOn(QStringLiteral("second")));
    QCOMPARE(sizesThatDiffer(frame), QString());
    QCOMPARE(imagesThatDiffer(frame), QString());
    QVERIFY(frame.shot() == _reference.shot);
  }

  // The desktop's text scale changed while the window is on the second
  // screen: Qt tells the widgets nothing, the fonts are made again all the
  // same. The primary screen's DPI counts too (see makeFont).
  void theWindowKeepsItsTextWhenTheScreensDpiChanges_data() {
    QTest::addColumn<int>("primaryDpi");
    QTest::addColumn<int>("secondDpi");
    QTest::addColumn<bool>("samePixels");
    QTest::newRow("second at 120") << 96 << 120 << true;
    QTest::newRow("second at 192") << 96 << 192 << true;
    QTest::newRow("second at 72") << 96 << 72 << false;
    QTest::newRow("primary at 120") << 120 << 144 << true;
    QTest::newRow("primary at 192") << 192 << 144 << false;
  }

  void theWindowKeepsItsTextWhenTheScreensDpiChanges() {
    QFETCH(int, primaryDpi);
    QFETCH(int, secondDpi);
    QFETCH(bool, samePixels);
    Frame frame;
    QVERIFY(frame.showOn(QStringLiteral("second")));
    setScreenDpis(primaryDpi, secondDpi);
    QTRY_COMPARE(frame.window.logicalDpiY(), secondDpi);
    QTRY_COMPARE(primaryLogicalDpi(), primaryDpi);
    QCOMPARE(sizesThatDiffer(frame), QString());
    // Below the primary's DPI, Inter's letter spacing is an average glyph's
    // (see makeFont): the same sizes, not quite the same pixels.
    if (samePixels) {
      QCOMPARE(imagesThatDiffer(frame), QString());
    }
    // Qt's style sizes the key field's icons for the primary screen's DPI:
    // the whole window only where that stayed.
    if (samePixels && primaryDpi == 96) {
      QVERIFY(frame.shot() == _reference.shot);
    }
  }
};

}  // namespace sigilmark::ui

int main(int argc, char** argv) {
  // The two screens, written where the offscreen platform reads them.
  QTemporaryDir dir;
  const QString config = QDir(dir.path()).filePath(QStringLiteral("screens.json"));
  QFile file(config);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(sigilmark::ui::screensAt(96, 144)).toJson()) < 0) {
    return 2;
  }
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication application(argc, argv);
  sigilmark::ui::ScreenFontsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "screen_fonts_test.moc"
