/*
 * A label that works as a button from the keyboard. Strong focus lets Tab reach it, Space, Return
 * or Enter emit activated() through activate(), and each focus change repaints so paintEvent adds
 * or drops the focus mark over the label's own drawing.
 */
#include "look/PictureButton.h"

#include <QKeyEvent>
#include <QPainter>

#include "look/Accessible.h"
#include "look/TQOcx.h"

namespace tq::gui {

PictureButton::PictureButton(QWidget* parent) : QLabel(parent) {
  InstallAccessibleRoles();
  setFocusPolicy(Qt::StrongFocus);
}

void PictureButton::activate() { emit activated(); }

void PictureButton::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter p(this);
  TQOcx::DrawFocusMark(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), TQOcx::FocusMarkColour());
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      // Auto-repeats are still accepted but do nothing, so holding the key down activates only
      // once.
      if (!event->isAutoRepeat()) activate();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void PictureButton::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  update();
}

void PictureButton::focusOutEvent(QFocusEvent* event) {
  QLabel::focusOutEvent(event);
  update();
}

}  // namespace tq::gui
