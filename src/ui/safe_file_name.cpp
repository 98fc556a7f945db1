/*
 * Reduces a suggested name in steps whose order matters. The directory part goes first, then
 * unwanted characters, and only then blanks and dots at the ends, since removing a character can
 * expose one of those. The length limit is applied last, to what remains.
 */
#include "ui/safe_file_name.h"

#include <QChar>
#include <QList>
#include <algorithm>

namespace sigilmark::ui {

namespace {

constexpr qsizetype kMaxNameBytes = 255;

bool isUnwanted(char32_t codePoint) {
  const QChar::Category category = QChar::category(codePoint);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

bool isTrimmed(QChar c) {
  return c.isSpace() || c == u'.';
}

}  // namespace

QString safeDownloadName(const QString& suggested, const QString& fallback) {
  // Without a separator both searches give -1, so mid(0) keeps the whole name.
  const qsizetype slash = std::max(suggested.lastIndexOf(u'/'), suggested.lastIndexOf(u'\\'));
  const QString component = suggested.mid(slash + 1);

  QString kept;
  for (const char32_t codePoint : component.toUcs4()) {
    if (!isUnwanted(codePoint)) {
      kept += QString::fromUcs4(&codePoint, 1);
    }
  }
  qsizetype begin = 0;
  qsizetype end = kept.size();
  while (begin < end && isTrimmed(kept.at(begin))) {
    ++begin;
  }
  while (end > begin && isTrimmed(kept.at(end - 1))) {
    --end;
  }
  kept = kept.mid(begin, end - begin);

  // Cut whole characters until the UTF-8 form fits a file name, keeping the
  // extension where there is one.
  while (kept.toUtf8().size() > kMaxNameBytes) {
    const qsizetype dot = kept.lastIndexOf(u'.');
    // With 300 letters "a" and ".mp4", letters before the dot go until 251 + 4 = 255 bytes are
    // left.
    const qsizetype cut = (dot > 0 && kept.size() - dot <= 16) ? dot - 1 : kept.size() - 1;
    // A surrogate pair is removed as a whole, so no half character stays behind.
    const qsizetype width = (cut > 0 && kept.at(cut).isLowSurrogate()) ? 2 : 1;
    kept.remove(cut - width + 1, width);
  }
  return kept.isEmpty() ? fallback : kept;
}

}  // namespace sigilmark::ui
