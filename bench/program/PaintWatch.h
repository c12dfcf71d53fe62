#pragma once
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdio>
#include <ctime>

// The moment a window's first pixels are where the user sees them: once the window (or any
// widget in it) has handled its first paint, Qt puts the backing store to the screen in the same
// turn of the event loop; the next turn makes one round trip to the X server, which answers only
// after it has handled every request before it, the picture's too. Offscreen there is no server:
// the next turn is the end. Prints CLOCK_MONOTONIC then (nanoseconds) and ends the program.
inline void PrintNowAndEnd() {
  auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                  ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                  : nullptr;
  if (xcb_connection_t* c = x11 ? x11->connection() : nullptr)
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
  std::_Exit(0);
}

class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* window, void (*then)()) : QObject(window), window_(window), then_(then) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      done_ = true;
      qApp->removeEventFilter(this);
      QMetaObject::invokeMethod(qApp, then_, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
  void (*then_)();
  bool done_ = false;
};

// Calls `then` on the turn of the event loop after `window` first painted (by default: prints the
// time its pixels reached the screen and ends the program).
inline void WatchFirstPaint(QWidget* window, void (*then)() = PrintNowAndEnd) {
  qApp->installEventFilter(new PaintWatch(window, then));
}
