// The floor: a minimal Qt window program (a window with one label), ending the moment the window
// is first painted, printing CLOCK_MONOTONIC then (nanoseconds).
#include <QApplication>
#include <QLabel>

#include "PaintWatch.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("version 1.0"));
  window.resize(246, 309);
  WatchFirstPaint(&window);
  window.show();
  return app.exec();
}
