// The label every text of the window is drawn in: lines at the design's
// pitch, measured on the pixels drawn, and text that wraps anywhere.
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <vector>

#include "ui/app_typography.h"
#include "ui/styled_label.h"

namespace sigilmark::ui {

namespace {

// The top row of each run of rows that hold ink, in an image drawn on black.
std::vector<int> inkRunTops(const QImage& image) {
  std::vector<int> tops;
  bool inRun = false;
  for (int y = 0; y < image.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < image.width() && !ink; ++x) {
      ink = qRed(image.pixel(x, y)) > 96;
    }
    if (ink && !inRun) {
      tops.push_back(y);
    }
    inRun = ink;
  }
  return tops;
}

// The first and last columns that hold ink, in an image drawn on black.
std::pair<int, int> inkColumns(const QImage& image) {
  int first = image.width();
  int last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qRed(image.pixel(x, y)) > 96) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

// `label` drawn on black, without the window background.
QImage drawnOnBlack(StyledLabel& label) {
  QImage image(label.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  label.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace

class StyledLabelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { loadAppFonts(); }

  // Qt's rich-text line height only acts as a minimum: Space Mono was laid
  // out at 17, 20 and 27 px a line. The design's pitch is size × height.
  void wrappedLinesAreTheStylesPitchApart_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<qreal>("pitch");
    QTest::newRow("monoSm") << 0 << 10.5 * 1.25;
    QTest::newRow("monoMd") << 1 << 13.0 * 1.25;
    QTest::newRow("monoLg") << 2 << 18.0 * 1.18;
  }

  void wrappedLinesAreTheStylesPitchApart() {
    QFETCH(int, style);
    QFETCH(qreal, pitch);
    const QColor white(255, 255, 255);
    const TextStyle styles[] = {AppTextStyles::monoSm(white), AppTextStyles::monoMd(white),
                                AppTextStyles::monoLg()};
    StyledLabel label(QStringLiteral("label"), styles[style]);
    // Capitals only, so every line's ink starts at the cap height.
    label.setPlainText(QStringLiteral("HHHH HHHH HHHH HHHH HHHH"));
    const int width =
        QFontMetrics(styles[style].font).horizontalAdvance(QStringLiteral("HHHH ")) + 2;
    label.resize(width, label.heightForWidth(width));
    QImage image(label.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // The text alone, without the window background.
    label.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();

    const std::vector<int> tops = inkRunTops(image);
    QCOMPARE(tops.size(), std::size_t{5});
    // Four gaps: each drawn line lands on a whole pixel, so the mean is
    // within a quarter pixel of the pitch.
    const qreal measured = static_cast<qreal>(tops.back() - tops.front()) / 4.0;
    QVERIFY2(qAbs(measured - pitch) <= 0.25,
             qPrintable(QStringLiteral("%1 px a line, not %2").arg(measured).arg(pitch)));
    // The label is as tall as its lines, not as Qt's default line spacing.
    QVERIFY(label.heightForWidth(width) <
            qRound(5 * pitch + QFontMetricsF(styles[style].font).height()));
  }

  // Heights are kept between layout passes; each must still be the height
  // of the text laid out afresh at that width, on both sides of the width
  // of the text on one line, and a new text or style must not be answered
  // from what was kept for the old one.
  void keptHeightsMatchAFreshLayout() {
    StyledLabel label(QStringLiteral("label"), AppTextStyles::monoSm());
    // The height of `lines` lines in the label's style: that many hard lines,
    // with room to spare.
    const auto heightOfLines = [&label](std::size_t lines) {
      StyledLabel reference(QStringLiteral("reference"), label.textStyle());
      QStringList rows;
      for (std::size_t i = 0; i < std::max<std::size_t>(1, lines); ++i) {
        rows << QStringLiteral("H");
      }
      reference.setPlainText(rows.join(u'\n'));
      return reference.heightForWidth(10000);
    };
    const QString texts[] = {
        QStringLiteral("Choose a package"), QStringLiteral("Two words\nand a second line"),
        QStringLiteral("A sentence long enough to wrap at the narrower widths."), QString()};
    for (const QString& text : texts) {
      label.setPlainText(text);
      const int natural = label.sizeHint().width();
      // Asked in the order layouts ask: wide first, then narrower, then again.
      for (const int width : {natural + 40, natural + 1, natural, natural - 1, natural / 2, 60,
                              natural, natural - 1, natural / 2}) {
        QCOMPARE(label.heightForWidth(width), heightOfLines(label.lineTops(width).size()));
      }
    }
    // A longer text at a width answered before wraps to more lines.
    label.setPlainText(QStringLiteral("short"));
    const int oneLine = label.heightForWidth(120);
    label.setPlainText(QStringLiteral("a much longer text than before, which wraps"));
    QVERIFY(label.heightForWidth(120) > oneLine);
    // So does a larger style.
    label.setPlainText(QStringLiteral("short"));
    QCOMPARE(label.heightForWidth(120), oneLine);
    label.setTextStyle(AppTextStyles::monoLg());
    QVERIFY(label.heightForWidth(120) > oneLine);
  }

  // A paragraph's line breaks (kept by display_text) start new lines.
  void aLineBreakStartsANewLine() {
    StyledLabel label(QStringLiteral("label"), AppTextStyles::monoSm());
    label.setPlainText(QStringLiteral("Line one\nLine two"));
    QCOMPARE(label.lineTops(2000).size(), std::size_t{2});
  }

  // A word longer than the label breaks anywhere instead of widening it.
  void anUnbrokenTextWrapsAnywhere() {
    StyledLabel label(QStringLiteral("label"), AppTextStyles::monoMd());
    label.setPlainText(QString(10000, u'W'));
    QVERIFY(label.minimumSizeHint().width() < 40);
    const int height = label.heightForWidth(600);
    QVERIFY(height > 100 * label.linePitch());
    QCOMPARE(label.accessibleName().size(), 10000);
  }

  // Qt draws a font at whole pixels: monoSm's 10.5 px came out at 11, its
  // letters 0.3 px wider each. The advance of a letter, measured between
  // the ink of 20 and of 40 capitals, is Space Mono's at 10.5 px (its
  // design advance, from the font file) plus the 0.2 px spacing.
  void aFractionalSizeIsDrawnAtThatSize() {
    const QColor white(255, 255, 255);
    const TextStyle style = AppTextStyles::monoSm(white);
    QCOMPARE(style.size, 10.5);
    const QRawFont raw = QRawFont::fromFont(style.font);
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("H"));
    QCOMPARE(glyphs.size(), 1);
    const qreal advanceEm =
        raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics).front().x() /
        raw.pixelSize();
    const qreal expected = 10.5 * advanceEm + 0.2;

    std::pair<int, int> ink[2];
    for (int i = 0; i < 2; ++i) {
      StyledLabel label(QStringLiteral("label"), style);
      label.setPlainText(QString(20 * (i + 1), u'H'));
      label.resize(1000, label.heightForWidth(1000));
      ink[i] = inkColumns(drawnOnBlack(label));
    }
    QCOMPARE(ink[0].first, ink[1].first);
    const qreal measured = (ink[1].second - ink[0].second) / 20.0;
    QVERIFY2(qAbs(measured - expected) <= 1.0 / 20,
             qPrintable(QStringLiteral("%1 px a letter, not %2").arg(measured).arg(expected)));
  }
};

}  // namespace sigilmark::ui

QTEST_MAIN(sigilmark::ui::StyledLabelTest)
#include "styled_label_test.moc"
