// What accessibility clients (screen readers, AT-SPI) are told about the
// window's own widgets beyond Qt's defaults: a panel is a group named after
// its heading, a heading label has the heading role, and the verified image
// is a graphic whose description is the media's title.
#pragma once

namespace sigilmark::ui {

// Registers the window's accessibility factory. Call once, after the
// QApplication exists (ViewerApp::applyTheme does).
void installAccessibility();

}  // namespace sigilmark::ui
