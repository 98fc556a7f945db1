// The window's colour tokens and typography.
//
// Every colour the screens use is one of the tokens below, and every text is
// drawn in one of the styles of AppTextStyles: three Space Mono styles, one
// Inter style and a text theme in Inter. Both families are embedded in the
// program (see loadAppFonts); no other family is ever used.
#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>
#include <optional>

#include "core/errors.h"

namespace sigilmark::ui {

// Colour tokens, ARGB.
namespace colors {
inline constexpr QRgb kBackground = 0xFF121212;
inline constexpr QRgb kPanel = 0xFF1C1C1C;
inline constexpr QRgb kPanelBorder = 0xFF2A2A2A;
inline constexpr QRgb kPrimary = 0xFF00D26A;
inline constexpr QRgb kOnPrimary = 0xFF000000;
inline constexpr QRgb kSecondary = 0xFF03DAC6;
inline constexpr QRgb kOnSecondary = 0xFF000000;
inline constexpr QRgb kError = 0xFFCF6679;
inline constexpr QRgb kOnError = 0xFF000000;
inline constexpr QRgb kOnSurface = 0xFFFFFFFF;
inline constexpr QRgb kConfirmed = 0xFF39FF14;
inline constexpr QRgb kWarning = 0xFFFFB300;
// White at 72 %, 86 %, 80 % and 88 % (alpha rounded from the opacity).
inline constexpr QRgb kNeutralLine = 0xB8FFFFFF;
inline constexpr QRgb kBodyText = 0xDBFFFFFF;
inline constexpr QRgb kSmallText = 0xCCFFFFFF;
inline constexpr QRgb kMediumText = 0xE0FFFFFF;
// The toolkit's dark theme beyond the design's table: outlines and disabled
// text (white at 38 %), disabled fills (12 %) and hint text (60 %).
inline constexpr QRgb kOutline = 0x61FFFFFF;
inline constexpr QRgb kDisabledText = 0x61FFFFFF;
inline constexpr QRgb kDisabledFill = 0x1FFFFFFF;
inline constexpr QRgb kHintText = 0x99FFFFFF;

inline QColor color(QRgb token) {
  return QColor::fromRgba(token);
}
}  // namespace colors

// One text style: the font (family, weight, size, letter spacing), the line
// height as a multiple of the size, and the colour.
//
// Sizes are logical pixels on every screen. A QFont keeps its size in points,
// which Qt turns into pixels at a logical DPI, so `font` is made for one DPI
// (`dpi`, the primary screen's unless made for a widget's own screen): a
// layout or a widget of that DPI draws it at `size` pixels with the style's
// letter spacing. See screen_fonts.h for which DPI each widget takes.
struct TextStyle {
  QFont font;
  // Font size in logical pixels (the font itself carries it in points).
  qreal size = 0;
  qreal lineHeight = 0;
  QColor color;
  // What the font is made of, to make it again for another DPI.
  QString family;
  std::optional<QFont::Weight> weight;
  qreal letterSpacing = 0;
  int dpi = 0;
  // The primary screen's logical DPI when the font was made.
  int primaryDpi = 0;
  // Qt draws a font at whole pixels only (10.5 px at 11). A text layout
  // keeps a size with a fraction by laying the text out in `layoutFont`,
  // `layoutScale` times as large (letter spacing too), and drawing it scaled
  // down by as much; for a whole size they are `font` and 1.
  QFont layoutFont;
  int layoutScale = 1;

  // True when the font is made for `logicalDpi` and the primary screen's
  // present DPI.
  bool isMadeFor(int logicalDpi) const;
  // This style with its font made for a logical DPI of `logicalDpi` (taken
  // from the cache of makeFont).
  TextStyle forDpi(int logicalDpi) const;
};

// The text theme: the toolkit's dark type scale, all in Inter.
struct TextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
};

class ViewerHome;

class AppTextStyles {
 public:
  AppTextStyles() = delete;

  static TextTheme textTheme();
  // Without a colour: white at 80 % (small) and 88 % (medium).
  static TextStyle monoSm(std::optional<QColor> color = std::nullopt);
  static TextStyle monoMd(std::optional<QColor> color = std::nullopt);
  static TextStyle monoLg();

 private:
  // The home screen draws its sub-title and the media description in this.
  friend class ViewerHome;
  friend class AppTextStylesTest;

  static TextStyle _spaceMono(QColor color, std::optional<QFont::Weight> weight, qreal size,
                              qreal height, qreal letterSpacing);
  static TextStyle _inter();
};

// The family names the embedded fonts registered under.
struct AppFontFamilies {
  QString inter;
  QString spaceMono;
};

// An embedded font file could not be registered: the window cannot draw.
class FontLoadError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// Registers the embedded Inter and Space Mono files with QFontDatabase. Call
// once after the QApplication exists and before any style is made. Throws
// FontLoadError naming the file that could not be loaded.
const AppFontFamilies& loadAppFonts();

// Registers one embedded font file (a resource path) and gives the family it
// registered; throws FontLoadError naming the file when it cannot.
QString registerEmbeddedFont(const char* file);

// A font of `family` at `pixelSize` logical pixels on a screen of
// `logicalDpi`, with `weight` when given and `letterSpacing` pixels between
// letters. The font is resolved for that DPI: QFontMetricsF and QTextLayout
// measure it at `pixelSize` without a paint device, and a widget on such a
// screen draws it at `pixelSize`. The letter spacing also depends on the
// primary screen's DPI (see the definition). Each font is made once per
// parameters and DPIs and shared after that (the window asks at every redraw).
QFont makeFont(const QString& family, qreal pixelSize, std::optional<QFont::Weight> weight,
               qreal letterSpacing, int logicalDpi);

// The logical DPI that fonts without a paint device are given: the primary
// screen's, rounded as Qt rounds a device's DPI (96 without a screen).
int primaryLogicalDpi();

}  // namespace sigilmark::ui
