#pragma once
#include <QLabel>

namespace tq::gui {

// A picture that works as a button from the keyboard: it takes the focus (Tab, Shift+Tab),
// shows the look's focus mark while it has it, and Enter or Space activate it. What the pointer
// does with it stays with the window. Screen readers see a push button named by its caption.
class PictureButton : public QLabel {
  Q_OBJECT

 public:
  explicit PictureButton(QWidget* parent = nullptr);
  // Emits activated(), as Enter or Space do.
  void activate();

 signals:
  void activated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace tq::gui
