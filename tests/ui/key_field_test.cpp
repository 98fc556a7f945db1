// The unlock key field keeps no copy of a key the user cleared: looked for
// in the process's own memory, as a core dump would show it.
#include <fcntl.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/app_typography.h"
#include "ui/key_field.h"
#include "ui/viewer_app.h"

namespace sigilmark::ui {

namespace {

constexpr std::uint64_t kLargestScannedMapping = std::uint64_t{4} << 30;
constexpr std::size_t kScanWindow = std::size_t{16} << 20;

// How often the UTF-16 form of `latin1` lies in the process's writable
// memory. The key is held here in one byte a character only, so this
// program's own copy is never counted; memory is read through /proc/self/mem,
// so freed blocks are read without touching them.
int utf16CopiesInMemory(const char* latin1) {
  const std::size_t length = std::strlen(latin1);
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    return -1;
  }
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int copies = 0;
  std::vector<unsigned char> block;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    fields >> range >> permissions;
    if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') {
      continue;
    }
    const std::size_t dash = range.find('-');
    const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // A sanitizer's shadow memory is a writable mapping of terabytes, nearly
    // all of it never touched; this program's heap is far smaller. (The check
    // below that the field's own text is found keeps the scan honest.)
    if (end - begin > kLargestScannedMapping) {
      continue;
    }
    // Read in windows that overlap by one key, so a copy across a window's
    // edge is counted once.
    const std::uint64_t overlap = 2 * length;
    for (std::uint64_t from = begin; from < end;) {
      const std::uint64_t to = std::min<std::uint64_t>(end, from + kScanWindow);
      block.resize(to - from);
      const ssize_t got = ::pread(mem, block.data(), block.size(), static_cast<off_t>(from));
      if (got <= 0) {
        break;
      }
      const std::size_t size = static_cast<std::size_t>(got);
      const bool last = to == end || size < block.size();
      const std::size_t scanEnd = last ? size : kScanWindow - overlap;
      for (std::size_t at = 0; at < scanEnd && at + 2 * length <= size; at += 2) {
        std::size_t i = 0;
        while (i < length && block[at + 2 * i] == static_cast<unsigned char>(latin1[i]) &&
               block[at + 2 * i + 1] == 0) {
          ++i;
        }
        copies += i == length ? 1 : 0;
      }
      if (last) {
        break;
      }
      from += kScanWindow - overlap;
    }
  }
  ::close(mem);
  return copies;
}

}  // namespace

class KeyFieldTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ViewerApp::applyTheme(*qApp); }

  void aClearedKeyLeavesNoCopy_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Ctrl+A, Backspace") << 0;
    QTest::newRow("Ctrl+A, Delete") << 1;
    QTest::newRow("Backspace to the start") << 2;
  }

  void aClearedKeyLeavesNoCopy() {
    QFETCH(int, how);
    // Different for each row, so no row finds what an earlier one left.
    const char* keys[] = {"Qz7-harbour-LIGHT-4417-vq", "Wx2-breakwater-DAWN-0931-ko",
                          "Pn5-north-PIER-7720-yd"};
    const char* key = keys[how];
    KeyField field;
    field.show();
    // Typed a character at a time: a whole-key QString made here would be a
    // copy of the test's own, left as it was when freed (under AddressSanitizer
    // freed blocks are held back, not reused, so the scan would find it).
    for (const char* c = key; *c != '\0'; ++c) {
      QTest::keyClick(&field, *c);
    }
    QCOMPARE(field.text().size(), static_cast<qsizetype>(std::strlen(key)));
    // The scan sees the field's own text while it holds it.
    QVERIFY(utf16CopiesInMemory(key) >= 1);

    if (how == 2) {
      for (std::size_t i = 0; i < std::strlen(key); ++i) {
        QTest::keyClick(&field, Qt::Key_Backspace);
      }
    } else {
      QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(&field, how == 0 ? Qt::Key_Backspace : Qt::Key_Delete);
    }
    QCOMPARE(field.text(), QString());
    QVERIFY(!field.isUndoAvailable());
    QCOMPARE(utf16CopiesInMemory(key), 0);
  }
};

}  // namespace sigilmark::ui

QTEST_MAIN(sigilmark::ui::KeyFieldTest)
#include "key_field_test.moc"
