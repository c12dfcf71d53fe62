#include "look/WindowLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/WindowState.h"

namespace tq::gui {

void MakeFramelessWithoutTaskbarButton(QWidget* window) {
  window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  KeepOffTaskbar(window);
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

}  // namespace tq::gui
