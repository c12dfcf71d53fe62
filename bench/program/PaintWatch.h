#pragma once
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <ctime>

// Prints CLOCK_MONOTONIC (ns) once the watched window, or any widget in it, has handled its first
// paint, then ends the program. (A window covered by an opaque child paints only the child.)
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : QObject(window), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      done_ = true;
      // Let the paint itself run first, then take the time.
      qApp->removeEventFilter(this);
      QCoreApplication::sendEvent(watched, event);
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      std::fflush(stdout);
      std::_Exit(0);
    }
    return false;
  }

 private:
  QWidget* window_;
  bool done_ = false;
};

inline void WatchFirstPaint(QWidget* window) { qApp->installEventFilter(new PaintWatch(window)); }
