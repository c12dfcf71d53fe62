// The real program's road up to the login window (the start-up window first, with its update pass
// when a download location is set), ending the moment the login's first pixels reach the screen:
// it prints CLOCK_MONOTONIC then (nanoseconds) and ends.
#include "PaintWatch.h"
#include "app/Road.h"

int main(int argc, char** argv) {
  return RunProgram(argc, argv, [](Road& road) {
    QObject::connect(&road, &Road::loginShown, [](QWidget* w) { WatchFirstPaint(w); });
  });
}
