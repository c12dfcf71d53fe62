#include "look/WindowLook.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "look/Accessible.h"
#include "platform/WindowState.h"

namespace tq::gui {

namespace {

// The window that last asked for the keyboard; message boxes go over it when nothing is active.
QPointer<QWidget>& LastKeyboardWindow() {
  static QPointer<QWidget> window;
  return window;
}

class KeyboardOnShow : public QObject {
 public:
  explicit KeyboardOnShow(QWidget* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      LastKeyboardWindow() = window_;
      // The show event comes before Qt maps the window; the request must follow the map.
      QTimer::singleShot(0, window_, [w = window_] {
        if (w->isVisible()) tq::TakeKeyboard(w);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

// Asks for no taskbar button at the window's first show: by then Qt has created the native window
// with its final place and size, and has not yet mapped it. Creating it earlier (winId() in the
// constructor) leaves some window managers (fluxbox) placing it by its first, default geometry.
class OffTaskbarOnShow : public QObject {
 public:
  explicit OffTaskbarOnShow(QWidget* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      tq::KeepOffTaskbar(window_);
      window_->removeEventFilter(this);
      deleteLater();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

}  // namespace

void MakeFramelessWithoutTaskbarButton(QWidget* window) {
  window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window->setProperty(kOwnWindowProperty, true);
  InstallAccessibleRoles();
  if (window->testAttribute(Qt::WA_WState_Created))
    KeepOffTaskbar(window);
  else
    window->installEventFilter(new OffTaskbarOnShow(window));
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->geometry();
  const QSize size = window->frameGeometry().size();
  window->move(available.x() + (available.width() - size.width()) / 2,
               available.y() + (available.height() - size.height()) / 2);
}

void TakeKeyboardWhenShown(QWidget* window) {
  window->installEventFilter(new KeyboardOnShow(window));
  window->setProperty("tqTakesKeyboard", true);
}

QWidget* MessageBoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (QWidget* last = LastKeyboardWindow(); last && last->isVisible()) return last;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup) return w;
  return nullptr;
}

}  // namespace tq::gui
