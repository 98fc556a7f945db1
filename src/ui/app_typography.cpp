#include "ui/app_typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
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
  const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    throw FontLoadError(std::string("The embedded font ") + file + " could not be loaded.");
  }
  return families.front();
}

namespace {

// One style of the type scale: size and line height in logical pixels.
TextStyle scaleStyle(qreal size, qreal lineHeightPx, QFont::Weight weight, qreal letterSpacing,
                     QRgb color) {
  const QString& family = loadAppFonts().inter;
  return TextStyle{makeFont(family, size, weight, letterSpacing), size, lineHeightPx / size,
                   colors::color(color)};
}

}  // namespace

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
               qreal letterSpacing) {
  // The styles are asked for at every redraw: each font is made once per
  // logical DPI and shared after that (QFont is implicitly shared).
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  using Key = std::tuple<QString, qreal, int, qreal, qreal>;
  static std::map<Key, QFont> made;
  const Key key{family, pixelSize, weight ? static_cast<int>(*weight) : -1, letterSpacing, dpi};
  if (const auto found = made.find(key); found != made.end()) {
    return found->second;
  }
  QFont font(family);
  // QFont keeps whole pixel sizes only; points keep the fraction (10.5 px).
  font.setPointSizeF(pixelSize * 72.0 / dpi);
  if (weight) {
    font.setWeight(*weight);
  }
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setOverline(false);
  font.setKerning(true);
  // No fallback to a family of the machine: a missing glyph shows as missing.
  font.setStyleStrategy(QFont::NoFontMerging);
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
  return TextStyle{makeFont(loadAppFonts().spaceMono, size, weight, letterSpacing), size, height,
                   color};
}

TextStyle AppTextStyles::_inter() {
  return TextStyle{makeFont(loadAppFonts().inter, 17, QFont::DemiBold, 0.1), 17, 1.4,
                   colors::color(colors::kOnSurface)};
}

}  // namespace sigilmark::ui
