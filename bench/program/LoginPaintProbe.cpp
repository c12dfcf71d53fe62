// The real program's road up to the login window, ending the moment that window is first
// painted: it prints CLOCK_MONOTONIC at that paint (nanoseconds) and exits. Run with REG_HTTPLOC
// empty, so the start-up window hands over at once.
#include "PaintWatch.h"
#include "app/Road.h"

int main(int argc, char** argv) {
  return RunProgram(argc, argv,
                    [](Road& road) { QObject::connect(&road, &Road::loginShown, [](QWidget* w) { WatchFirstPaint(w); }); });
}
