// The typography: each named style exactly as the table gives it, the text
// theme in Inter, and the embedded families really used (no other family
// standing in for a missing one).
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "ui/app_typography.h"

namespace sigilmark::ui {

namespace {

// One expected style. size and letterSpacing are in pixels, and make is a plain function pointer,
// which the captureless lambdas in rows() convert to.
struct StyleRow {
  const char* name;
  TextStyle (*make)();
  bool mono;
  qreal size;
  int weight;
  qreal lineHeight;
  qreal letterSpacing;
  QRgb color;
};

// Turns points, 1/72 inch each, into pixels at the screen's resolution: at 96 dpi, 7.875 pt gives
// 10.5 px. It needs a font sized in points, as pointSizeF() is -1 for one sized in pixels.
qreal pixelSizeOf(const QFont& font) {
  return font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

}  // namespace

class AppTextStylesTest : public QObject {
  Q_OBJECT

  static std::vector<StyleRow> rows() {
    // The mono styles are called without a colour here, so these rows also pin their default
    // colours.
    return {
        {"monoSm", [] { return AppTextStyles::monoSm(); }, true, 10.5, QFont::Normal, 1.25, 0.2,
         colors::kSmallText},
        {"monoMd", [] { return AppTextStyles::monoMd(); }, true, 13, 600, 1.25, 0.6,
         colors::kMediumText},
        {"monoLg", [] { return AppTextStyles::monoLg(); }, true, 18, 700, 1.18, 0.8,
         colors::kOnSurface},
        {"_inter", [] { return AppTextStyles::_inter(); }, false, 17, 600, 1.4, 0.1,
         colors::kOnSurface},
    };
  }

 private slots:
  // Qt Test runs this before the other slots, so the fonts are registered before a style is
  // resolved.
  void initTestCase() { loadAppFonts(); }

  // A font that does not load is one of the program's own errors, which the
  // entry reports in one line before it exits with 1.
  void aFontThatDoesNotLoadIsAFontLoadError() {
    // Checks the exact type first; the second call catches the same failure as a SigilmarkError,
    // the base type through which its message is read.
    QVERIFY_THROWS_EXCEPTION(FontLoadError, registerEmbeddedFont(":/fonts/Missing.ttf"));
    try {
      registerEmbeddedFont(":/fonts/Missing.ttf");
    } catch (const SigilmarkError& error) {
      // The message has to name the font's resource path, so the report tells which font failed.
      QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral(":/fonts/Missing.ttf")));
      QVERIFY(!QString::fromUtf8(error.what()).contains(u'\n'));
    }
  }

  void theEmbeddedFamiliesAreRegistered() {
    const AppFontFamilies& families = loadAppFonts();
    QCOMPARE(families.inter, QStringLiteral("Inter"));
    QCOMPARE(families.spaceMono, QStringLiteral("Space Mono"));
    QVERIFY(QFontDatabase::families().contains(families.inter));
    QVERIFY(QFontDatabase::families().contains(families.spaceMono));
  }

  // Passes each row's index rather than the row, as a StyleRow is not a type QFETCH knows. rows()
  // builds the same order at each call, so index 0 is monoSm in both functions.
  void eachStyleIsAsTheTableGivesIt_data() {
    QTest::addColumn<int>("row");
    const auto all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
      QTest::newRow(all[i].name) << static_cast<int>(i);
    }
  }

  void eachStyleIsAsTheTableGivesIt() {
    QFETCH(int, row);
    const StyleRow expected = rows()[static_cast<std::size_t>(row)];
    const TextStyle style = expected.make();
    const QString family = expected.mono ? loadAppFonts().spaceMono : loadAppFonts().inter;
    // This is only the name asked for, which a QFont keeps even when no such family exists.
    QCOMPARE(style.font.family(), family);
    // The font the system resolves is the embedded one, not a stand-in.
    QCOMPARE(QFontInfo(style.font).family(), family);
    QCOMPARE(style.size, expected.size);
    // The size has been through points and the screen's dpi, so a small rounding difference is
    // allowed.
    QVERIFY(qAbs(pixelSizeOf(style.font) - expected.size) < 0.01);
    QCOMPARE(style.font.weight(), expected.weight);
    QCOMPARE(style.lineHeight, expected.lineHeight);
    // Under percentage spacing the same number would mean a share of each character's width, not
    // pixels.
    QCOMPARE(style.font.letterSpacingType(), QFont::AbsoluteSpacing);
    // QFont keeps letter spacing in 1/64 px.
    QVERIFY(qAbs(style.font.letterSpacing() - expected.letterSpacing) <= 1.0 / 64);
    QCOMPARE(style.color, colors::color(expected.color));
    QVERIFY(!style.font.underline());
    QVERIFY(!style.font.strikeOut());
    QVERIFY(!style.font.overline());
  }

  // A given colour replaces the default whole, alpha included. The defaults are white with alpha
  // 204, which is 0.8 × 255, and 224, which is 0.88 × 255 rounded.
  void theMonoStylesTakeTheColourGiven() {
    const QColor given(12, 34, 56);
    QCOMPARE(AppTextStyles::monoSm(given).color, given);
    QCOMPARE(AppTextStyles::monoMd(given).color, given);
    QCOMPARE(AppTextStyles::monoSm().color, QColor(255, 255, 255, 204));
    QCOMPARE(AppTextStyles::monoMd().color, QColor(255, 255, 255, 224));
  }

  void theTextThemeIsInterWithDisplayAndBodyColours() {
    const TextTheme theme = AppTextStyles::textTheme();
    const QColor white = colors::color(colors::kOnSurface);
    const QColor body = QColor(255, 255, 255, 219);
    // Points into theme, which must outlive the table. The change of colour falls inside the
    // headline group: large and medium are plain white, while small and everything after it take
    // the body colour.
    const std::pair<const TextStyle*, QColor> expected[] = {
        {&theme.displayLarge, white},  {&theme.displayMedium, white},  {&theme.displaySmall, white},
        {&theme.headlineLarge, white}, {&theme.headlineMedium, white}, {&theme.headlineSmall, body},
        {&theme.titleLarge, body},     {&theme.titleMedium, body},     {&theme.titleSmall, body},
        {&theme.bodyLarge, body},      {&theme.bodyMedium, body},      {&theme.bodySmall, body},
        {&theme.labelLarge, body},     {&theme.labelMedium, body},     {&theme.labelSmall, body},
    };
    // QCOMPARE leaves the function at the first mismatch, so the styles after it are not checked
    // in that run.
    for (const auto& [style, color] : expected) {
      QCOMPARE(style->font.family(), loadAppFonts().inter);
      QCOMPARE(style->color, color);
    }
  }

  // The values are written out again here, so changing a token fails until this table is changed
  // too. QColor's equality includes alpha, and three-part colours have alpha 255, so those tokens
  // must also be opaque.
  void theColourTokensHoldTheirValues() {
    QCOMPARE(colors::color(colors::kBackground), QColor(0x12, 0x12, 0x12));
    QCOMPARE(colors::color(colors::kPanel), QColor(0x1C, 0x1C, 0x1C));
    QCOMPARE(colors::color(colors::kPanelBorder), QColor(0x2A, 0x2A, 0x2A));
    QCOMPARE(colors::color(colors::kPrimary), QColor(0x00, 0xD2, 0x6A));
    QCOMPARE(colors::color(colors::kConfirmed), QColor(0x39, 0xFF, 0x14));
    QCOMPARE(colors::color(colors::kWarning), QColor(0xFF, 0xB3, 0x00));
    // White at 72 %: alpha rounded from 0.72 × 255.
    QCOMPARE(colors::color(colors::kNeutralLine), QColor(255, 255, 255, 184));
  }
};

}  // namespace sigilmark::ui

// Makes a main() with an application object, which the primary screen and the font database need.
// The moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(sigilmark::ui::AppTextStylesTest)
#include "app_typography_test.moc"
