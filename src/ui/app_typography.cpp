#include "ui/app_typography.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QResource>
#include <QScreen>
#include <QStringList>
#include <cmath>
#include <map>
#include <tuple>

#include "core/errors.h"

namespace sigilmark::ui {

namespace {

// The embedded files, under the resource prefix the build gives them.
constexpr const char* kInterFiles[] = {":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf",
                                       ":/fonts/Inter-SemiBold.otf", ":/fonts/Inter-Bold.otf"};
constexpr const char* kSpaceMonoFiles[] = {":/fonts/SpaceMono_400Regular.ttf",
                                           ":/fonts/SpaceMono_700Bold.ttf"};

}  // namespace

QString registerEmbeddedFont(const char* file) {
  // An uncompressed resource is read where the program's file maps it:
  // the font database keeps a view of those bytes instead of a heap copy
  // (over a megabyte for the six files, each page of which would be
  // touched before the first frame). The resource stays registered for
  // the life of the process, as the view needs.
  const QResource resource(QString::fromLatin1(file));
  QByteArray bytes;
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
    bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                    static_cast<qsizetype>(resource.size()));
  } else if (resource.isValid()) {
    bytes = resource.uncompressedData();
  }
  const int id = bytes.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(bytes);
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    throw FontLoadError(std::string("The embedded font ") + file + " could not be loaded.");
  }
  return families.front();
}

namespace {

// A paint device that is nothing but a logical DPI: QFont(font, &device)
// gives the font that DPI, as a widget on a screen of that DPI would.
class DpiDevice final : public QPaintDevice {
 public:
  explicit DpiDevice(int dpi) : _dpi(dpi) {}
  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return _dpi;
      default:
        return QPaintDevice::metric(metric);
    }
  }

 private:
  int _dpi;
};

// A style of `family` for the primary screen.
TextStyle makeStyle(const QString& family, qreal size, std::optional<QFont::Weight> weight,
                    qreal letterSpacing, qreal lineHeight, QColor color) {
  TextStyle style;
  style.size = size;
  style.lineHeight = lineHeight;
  style.color = color;
  style.family = family;
  style.weight = weight;
  style.letterSpacing = letterSpacing;
  return style.forDpi(primaryLogicalDpi());
}

// One style of the type scale: size and line height in logical pixels.
TextStyle scaleStyle(qreal size, qreal lineHeightPx, QFont::Weight weight, qreal letterSpacing,
                     QRgb color) {
  return makeStyle(loadAppFonts().inter, size, weight, letterSpacing, lineHeightPx / size,
                   colors::color(color));
}

}  // namespace

bool TextStyle::isMadeFor(int logicalDpi) const {
  return logicalDpi == dpi && primaryDpi == primaryLogicalDpi();
}

TextStyle TextStyle::forDpi(int logicalDpi) const {
  if (isMadeFor(logicalDpi)) {
    return *this;
  }
  TextStyle made = *this;
  made.font = makeFont(family, size, weight, letterSpacing, logicalDpi);
  made.dpi = logicalDpi;
  made.primaryDpi = primaryLogicalDpi();
  // The least of 1, 2 and 4 that makes the size whole (quarters at most).
  made.layoutScale = 1;
  while (made.layoutScale < 4 && size * made.layoutScale != std::round(size * made.layoutScale)) {
    made.layoutScale *= 2;
  }
  made.layoutFont = made.layoutScale == 1 ? made.font
                                          : makeFont(family, size * made.layoutScale, weight,
                                                     letterSpacing * made.layoutScale, logicalDpi);
  return made;
}

int primaryLogicalDpi() {
  // As Qt gives a font its DPI when no paint device is named.
  if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) {
    return 96;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
}

const AppFontFamilies& loadAppFonts() {
  static const AppFontFamilies families = [] {
    AppFontFamilies loaded;
    for (const char* file : kInterFiles) {
      loaded.inter = registerEmbeddedFont(file);
    }
    for (const char* file : kSpaceMonoFiles) {
      loaded.spaceMono = registerEmbeddedFont(file);
    }
    return loaded;
  }();
  return families;
}

QFont makeFont(const QString& family, qreal pixelSize, std::optional<QFont::Weight> weight,
               qreal letterSpacing, int logicalDpi) {
  // Qt multiplies an absolute letter spacing by the whole number of times a
  // font's DPI holds the primary screen's (meant for printers): 0 below the
  // primary's DPI, 2 at twice it. The spacing is set so that it comes out as
  // `letterSpacing` pixels, which depends on that number.
  const int times = logicalDpi / primaryLogicalDpi();
  using Key = std::tuple<QString, qreal, int, qreal, int, int>;
  static std::map<Key, QFont> made;
  const Key key{family,        pixelSize,  weight ? static_cast<int>(*weight) : -1,
                letterSpacing, logicalDpi, times};
  if (const auto found = made.find(key); found != made.end()) {
    return found->second;
  }
  QFont font(family);
  // QFont keeps whole pixel sizes only, and points keep the fraction; Qt
  // still draws a font at whole pixels (10.5 px at 11).
  font.setPointSizeF(pixelSize * 72.0 / logicalDpi);
  if (weight) {
    font.setWeight(*weight);
  }
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setOverline(false);
  font.setKerning(true);
  // No fallback to a family of the machine: a missing glyph shows as missing.
  font.setStyleStrategy(QFont::NoFontMerging);
  // Resolved for the DPI its points were computed at, not the primary
  // screen's, which a font without a paint device is measured at.
  const DpiDevice device(logicalDpi);
  font = QFont(font, &device);
  if (times >= 1 || letterSpacing == 0) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, times >= 1 ? letterSpacing / times : 0);
  } else {
    // Below the primary's DPI an absolute spacing is dropped: a share of
    // each glyph's advance stands in, the spacing of a glyph of the font's
    // average width (every glyph of Space Mono, which are all as wide).
    font.setLetterSpacing(QFont::PercentageSpacing,
                          100.0 * (1.0 + letterSpacing / QFontMetricsF(font).averageCharWidth()));
  }
  made.emplace(key, font);
  return font;
}

TextTheme AppTextStyles::textTheme() {
  // The toolkit's dark type scale (size, line height, weight, letter
  // spacing), moved to Inter. Display styles and the two larger headlines are
  // white, everything else the body colour.
  using colors::kBodyText;
  using colors::kOnSurface;
  return TextTheme{
      scaleStyle(57, 64, QFont::Normal, -0.25, kOnSurface),
      scaleStyle(45, 52, QFont::Normal, 0, kOnSurface),
      scaleStyle(36, 44, QFont::Normal, 0, kOnSurface),
      scaleStyle(32, 40, QFont::Normal, 0, kOnSurface),
      scaleStyle(28, 36, QFont::Normal, 0, kOnSurface),
      scaleStyle(24, 32, QFont::Normal, 0, kBodyText),
      scaleStyle(22, 28, QFont::Normal, 0, kBodyText),
      scaleStyle(16, 24, QFont::Medium, 0.15, kBodyText),
      scaleStyle(14, 20, QFont::Medium, 0.1, kBodyText),
      scaleStyle(16, 24, QFont::Normal, 0.5, kBodyText),
      scaleStyle(14, 20, QFont::Normal, 0.25, kBodyText),
      scaleStyle(12, 16, QFont::Normal, 0.4, kBodyText),
      scaleStyle(14, 20, QFont::Medium, 0.1, kBodyText),
      scaleStyle(12, 16, QFont::Medium, 0.5, kBodyText),
      scaleStyle(11, 16, QFont::Medium, 0.5, kBodyText),
  };
}

TextStyle AppTextStyles::monoSm(std::optional<QColor> color) {
  return _spaceMono(color.value_or(colors::color(colors::kSmallText)), std::nullopt, 10.5, 1.25,
                    0.2);
}

TextStyle AppTextStyles::monoMd(std::optional<QColor> color) {
  return _spaceMono(color.value_or(colors::color(colors::kMediumText)), QFont::DemiBold, 13, 1.25,
                    0.6);
}

TextStyle AppTextStyles::monoLg() {
  return _spaceMono(colors::color(colors::kOnSurface), QFont::Bold, 18, 1.18, 0.8);
}

TextStyle AppTextStyles::_spaceMono(QColor color, std::optional<QFont::Weight> weight, qreal size,
                                    qreal height, qreal letterSpacing) {
  return makeStyle(loadAppFonts().spaceMono, size, weight, letterSpacing, height, color);
}

TextStyle AppTextStyles::_inter() {
  return makeStyle(loadAppFonts().inter, 17, QFont::DemiBold, 0.1, 1.4,
                   colors::color(colors::kOnSurface));
}

}  // namespace sigilmark::ui
