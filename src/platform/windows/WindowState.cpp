// The window states the shared look asks of Windows.
#include "platform/WindowState.h"

#include <windows.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tq {
namespace {

bool OnWindows() { return QGuiApplication::platformName() == QLatin1String("windows"); }

}  // namespace

void KeepOffTaskbar(QWidget* window) {
  // A tool window gets no taskbar button and stays out of Alt+Tab's list, yet it can be
  // activated and take the keyboard. The style must be there before the window is first shown.
  if (!window || !OnWindows()) return;
  window->setAttribute(Qt::WA_NativeWindow);
  auto hwnd = reinterpret_cast<HWND>(window->winId());
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, (style | WS_EX_TOOLWINDOW) & ~WS_EX_APPWINDOW);
}

void TakeKeyboard(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  if (!window->isVisible()) return;
  if (!OnWindows()) {
    window->activateWindow();
    return;
  }
  // The program is in the foreground when it asks (it has just shown the window or closed a box
  // of its own), so Windows lets it hand the foreground to its own window.
  auto hwnd = reinterpret_cast<HWND>(window->winId());
  ::SetForegroundWindow(hwnd);
  window->activateWindow();
}

bool CapsLockOn() { return (::GetKeyState(VK_CAPITAL) & 1) != 0; }

}  // namespace tq
