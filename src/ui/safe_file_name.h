// The name offered to the save dialog. It comes from the package's sender, so
// it is reduced to one safe file name before the dialog sees it.
#pragma once

#include <QString>

namespace sigilmark::ui {

// The last path component of `suggested` (after "/" or "\"), without control
// or invisible formatting characters (a right-to-left override could disguise
// the extension), blanks and dots trimmed at both ends, at most 255 bytes of
// UTF-8. `fallback` when nothing is left or only dots remain.
QString safeDownloadName(const QString& suggested, const QString& fallback);

}  // namespace sigilmark::ui
