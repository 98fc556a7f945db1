// The unlock key field keeps no copy of a key the user cleared: looked for
// in the process's own memory, as a core dump would show it.
#include <fcntl.h>
#include <unistd.h>

#include <QTest>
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
    block.resize(end - begin);
    const ssize_t got = ::pread(mem, block.data(), block.size(), static_cast<off_t>(begin));
    if (got <= 0) {
      continue;
    }
    const std::size_t size = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + 2 * length <= size; at += 2) {
      std::size_t i = 0;
      while (i < length && block[at + 2 * i] == static_cast<unsigned char>(latin1[i]) &&
             block[at + 2 * i + 1] == 0) {
        ++i;
      }
      copies += i == length ? 1 : 0;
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
    QTest::keyClicks(&field, QString::fromLatin1(key));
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
