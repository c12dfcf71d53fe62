/*
 * A QDialog that takes the keyboard once shown and swallows Return, Enter and Escape; every other
 * key goes to QDialog's own handling.
 */
#include "look/SkinnedDialog.h"

#include <QKeyEvent>

#include "look/WindowLook.h"

namespace tq::gui {

SkinnedDialog::SkinnedDialog(QWidget* parent) : QDialog(parent) { TakeKeyboardWhenShown(this); }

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
