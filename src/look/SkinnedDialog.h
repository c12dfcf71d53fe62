#pragma once
#include <QDialog>

namespace tq::gui {

// The modal dialogs opened from the launcher (password change, printer settings). They take the
// keyboard when shown, and no key has a meaning of its own: Enter does not run the action and
// Escape does not close (a plain dialog's default handling would do both).
class SkinnedDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SkinnedDialog(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tq::gui
