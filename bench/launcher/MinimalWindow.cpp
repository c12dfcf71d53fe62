// The floor: a minimal Qt Widgets program with one window of the launcher's size on screen.
// Prints its resident memory (VmRSS, kB) on one line and ends.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "ResidentMemory.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(133, 364);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  QTest::qWait(500);
  benchlauncher::PrintResidentKb();
  return 0;
}
