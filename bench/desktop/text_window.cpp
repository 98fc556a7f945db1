// text-window: a window that shows the home page's texts in plain QLabels, in
// the viewer's two font families at the sizes and weights of its styles,
// with no style sheet and nothing else: what drawing the first frame's text
// costs a Qt Widgets program by itself (the font configuration, the font
// engines, shaping and the glyphs), which a bare window never pays.
// scripts/bench-desktop.sh times the viewer's first frame against it as well
// as against the bare window.
//
//   text-window   (fonts from the folders the build embeds them from)
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>
#include <string_view>

#include "viewer/home_text.h"

namespace {

struct Style {
  const char* family;
  int pixelSize;
  QFont::Weight weight;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  for (const char* file :
       {SIGILMARK_INTER_DIR "/Inter-Regular.otf", SIGILMARK_INTER_DIR "/Inter-Medium.otf",
        SIGILMARK_INTER_DIR "/Inter-SemiBold.otf", SIGILMARK_INTER_DIR "/Inter-Bold.otf",
        SIGILMARK_SPACE_MONO_DIR "/400Regular/SpaceMono_400Regular.ttf",
        SIGILMARK_SPACE_MONO_DIR "/700Bold/SpaceMono_700Bold.ttf"}) {
    QFontDatabase::addApplicationFont(QString::fromUtf8(file));
  }
  QWidget window;
  window.setWindowTitle(QStringLiteral("Text window"));
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
  palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  window.setPalette(palette);
  window.setAutoFillBackground(true);

  namespace text = sigilmark::viewer::home_text;
  const std::string_view texts[] = {text::kTitle,          text::kTagLine,
                                    text::kSubTitle,       text::kOpenHeading,
                                    text::kNoPackage,      text::kChoose,
                                    text::kKeyLabel,       text::kKeyHint,
                                    text::kOpen,           text::kVerificationHeading,
                                    text::kCheckDateStamp, text::kSaveReport,
                                    text::kFooter,         text::kAbout};
  const Style styles[] = {{"Space Mono", 18, QFont::Bold},   {"Space Mono", 13, QFont::Bold},
                          {"Space Mono", 11, QFont::Normal}, {"Inter", 17, QFont::DemiBold},
                          {"Inter", 14, QFont::Medium},      {"Inter", 12, QFont::Normal},
                          {"Inter", 14, QFont::Normal}};
  auto* layout = new QVBoxLayout(&window);
  std::size_t next = 0;
  for (const std::string_view shown : texts) {
    const Style& style = styles[next++ % std::size(styles)];
    auto* label = new QLabel(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
    QFont font(QString::fromLatin1(style.family));
    font.setPixelSize(style.pixelSize);
    font.setWeight(style.weight);
    label->setFont(font);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  layout->addStretch(1);
  window.resize(1100, 760);
  window.show();
  return QApplication::exec();
}
