#include "look/SkinnedDialog.h"

#include <QKeyEvent>

namespace tq::gui {

void SkinnedDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Some window managers leave a new window unfocused when it was not opened by a click they saw.
  activateWindow();
}

void SkinnedDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace tq::gui
